/*
 * Tests the conversions changeType performs and how a DispatchMap routes property gets, puts and
 * method calls by dispid, including its checks on argument count, type and flags. It also covers
 * the case-blind names and missing-value rule of MemoryPropertyBag. Counter registers its members
 * in the map at construction, and both Invoke and InvokeMember forward to map_.invoke. Invoke
 * fixes the flags to method-or-get, while InvokeMember passes on the caller's. The table-driven
 * tests pair each input with the expected HRESULT and, for successes, the expected result.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include "platform/ole_control.h"

namespace {

using namespace platform;
using Type = Variant::Type;

TEST(ChangeType, ConvertsAsTheCallerExpects) {
  struct Case {
    Variant from;
    Type to;
    HRESULT hr;
    Variant expected;
  };
  // The table fixes the rules. Surrounding spaces are ignored, so " -7 " gives -7, while trailing
  // junk or empty text is a mismatch. 3000000000 exceeds the 32-bit range and overflows. Halves
  // round to even: 2.5 gives 2 and 3.5 gives 4. True becomes -1, any nonzero number is true, and
  // an empty Variant becomes 0 or empty text.
  const Case cases[] = {
      {Variant("42"), Type::Int, S_OK, Variant(42)},
      {Variant(" -7 "), Type::Int, S_OK, Variant(-7)},
      {Variant("4x"), Type::Int, DISP_E_TYPEMISMATCH, Variant()},
      {Variant(""), Type::Int, DISP_E_TYPEMISMATCH, Variant()},
      {Variant("3000000000"), Type::Int, DISP_E_OVERFLOW, Variant()},
      {Variant(2.5), Type::Int, S_OK, Variant(2)},
      {Variant(3.5), Type::Int, S_OK, Variant(4)},
      {Variant(true), Type::Int, S_OK, Variant(-1)},
      {Variant(0), Type::Bool, S_OK, Variant(false)},
      {Variant(6), Type::Bool, S_OK, Variant(true)},
      {Variant("True"), Type::Bool, S_OK, Variant(true)},
      {Variant("0"), Type::Bool, S_OK, Variant(false)},
      {Variant(17), Type::Text, S_OK, Variant("17")},
      {Variant(), Type::Text, S_OK, Variant("")},
      {Variant(), Type::Int, S_OK, Variant(0)},
  };
  for (const Case& c : cases) {
    Variant out;
    EXPECT_EQ(c.hr, changeType(c.from, c.to, out)) << c.from.toText();
    // Failing cases carry a default Variant that is never compared; for them only the HRESULT
    // matters.
    if (succeeded(c.hr)) {
      EXPECT_EQ(c.expected, out) << c.from.toText();
    }
  }
}

// An object with a read-write number, a read-only text and a method, through the map.
class Counter final : public ComObject, public Dispatch {
 public:
  Counter() {
    // The lambdas capture this, so a copy of a Counter would carry a map still acting on the
    // original. Name gets no setter, which is what makes it read-only.
    map_.property(1, "Value", Type::Int, [this] { return Variant(value_); }, [this](const Variant& v) { value_ = v.intValue(); });
    map_.property(2, "Name", Type::Text, [] { return Variant("counter"); });
    // Both arguments are declared Int. With args {2, "3"} the text "3" arrives converted, and 5 +
    // 2*3 gives the 15 the test expects.
    map_.method(3, "Add", {Type::Int, Type::Int}, [this](std::span<const Variant> a) {
      // The throw comes before value_ changes. The test expects invokeMember to turn it into
      // E_INVALIDARG and value_ to stay 5.
      if (a[1].intValue() == 0) throw ComError(E_INVALIDARG);
      value_ += a[0].intValue() * a[1].intValue();
      return Variant(value_);
    });
  }
  HRESULT QueryInterface(const Guid& iid) override { return iid == IID_IDispatch ? S_OK : E_NOINTERFACE; }
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    // Allowing both method and property-get flags lets a plain Invoke of dispid 1 read Value.
    return map_.invoke(dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result);
  }
  void* customInterface(const Guid& iid) override { return iid == IID_IDispatch ? static_cast<Dispatch*>(this) : nullptr; }
  HRESULT InvokeMember(int32_t dispid, uint16_t flags, std::span<const Variant> args, Variant& result) override {
    return map_.invoke(dispid, flags, args, result);
  }
  DispatchMap map_;
  int32_t value_ = 5;
};

TEST(DispatchMap, ReachesPropertiesAndMethodsByDispid) {
  Counter counter;
  Variant value;
  EXPECT_EQ(S_OK, getProperty(counter, 1, value));
  EXPECT_EQ(Variant(5), value);
  EXPECT_EQ(S_OK, putProperty(counter, 1, Variant("9")));
  EXPECT_EQ(9, counter.value_);
  EXPECT_EQ(S_OK, getProperty(counter, 2, value));
  EXPECT_EQ(Variant("counter"), value);
  const Variant args[] = {Variant(2), Variant("3")};
  EXPECT_EQ(S_OK, invokeMember(counter, 3, DISPATCH_METHOD, args, value));
  EXPECT_EQ(Variant(15), value);
  int32_t dispid = 0;
  // Name lookup ignores case, so "vALUE" finds dispid 1.
  EXPECT_EQ(S_OK, counter.map_.idOfName("vALUE", dispid));
  EXPECT_EQ(1, dispid);
  EXPECT_EQ(DISP_E_UNKNOWNNAME, counter.map_.idOfName("Missing", dispid));
}

TEST(DispatchMap, RefusesWhatTheMemberDoesNotOffer) {
  Counter counter;
  Variant out;
  const Variant one[] = {Variant(1)};
  const Variant two[] = {Variant(1), Variant(0)};
  const Variant bad[] = {Variant("x"), Variant(1)};
  struct Case {
    int32_t dispid;
    uint16_t flags;
    std::span<const Variant> args;
    HRESULT hr;
  };
  // The cases cover a put on the getter-only Name and wrong argument counts for a put (one value),
  // a get (none) and Add (two). They also cover a get of a method, an argument that cannot become
  // Int, and an unknown dispid. None may change value_, which is checked afterwards.
  const Case cases[] = {
      {2, DISPATCH_PROPERTYPUT, one, CTL_E_SETNOTSUPPORTED},
      {1, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
      {1, DISPATCH_PROPERTYGET, one, DISP_E_BADPARAMCOUNT},
      {3, DISPATCH_METHOD, one, DISP_E_BADPARAMCOUNT},
      {3, DISPATCH_PROPERTYGET, two, DISP_E_MEMBERNOTFOUND},
      {3, DISPATCH_METHOD, bad, DISP_E_TYPEMISMATCH},
      {3, DISPATCH_METHOD, two, E_INVALIDARG},  // the member's own error
      {99, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hr, invokeMember(counter, c.dispid, c.flags, c.args, out)) << c.dispid;
  EXPECT_EQ(5, counter.value_);
}

TEST(PropertyBag, NamesIgnoreCaseAndMissingValuesAreErrors) {
  MemoryPropertyBag bag;
  Variant value;
  // Reading a name never written is E_INVALIDARG rather than an empty value, and writing under an
  // empty name is refused the same way.
  EXPECT_EQ(E_INVALIDARG, bag.Read("ListenServices", value));
  EXPECT_EQ(S_OK, bag.Write("ListenServices", Variant(6)));
  EXPECT_EQ(S_OK, bag.Read("LISTENSERVICES", value));
  EXPECT_EQ(Variant(6), value);
  EXPECT_EQ(E_INVALIDARG, bag.Write("", Variant(1)));
}

}  // namespace
