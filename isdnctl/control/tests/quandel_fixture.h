// What the control tests share: the Qt shell, the CAPI test double with a frozen tick, a
// private registry, a site that says whether it runs in user mode, and a sink that counts
// IncommingCall events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capi_fixture.h"
#include "isdnctl/quandel_ctrl.h"
#include "isdnctl/quandel_ids.h"
#include "platform/ole_control.h"
#include "platform/testing/temp_dir.h"

namespace quandel::testing {

class Site final : public platform::ControlSite {
 public:
  platform::HRESULT GetAmbientProperty(int32_t dispid, platform::Variant& value) override {
    if (dispid != platform::DISPID_AMBIENT_USERMODE) return platform::DISP_E_MEMBERNOTFOUND;
    value = platform::Variant(userMode);
    return platform::S_OK;
  }
  platform::WindowHandle ParentWindow() override { return &parent; }
  bool userMode = true;
  QWidget parent;
};

class EventCounter final : public platform::ComObject {
 public:
  platform::HRESULT QueryInterface(const platform::Guid& iid) override {
    return iid == DIID__DQuandelEvents ? platform::S_OK : platform::E_NOINTERFACE;
  }
  platform::HRESULT Invoke(int32_t dispid, std::span<const platform::Variant>, platform::Variant&) override {
    if (onEvent) onEvent(dispid);
    ++count;
    return platform::S_OK;
  }
  void* customInterface(const platform::Guid& iid) override {
    return iid == DIID__DQuandelEvents ? static_cast<platform::ComObject*>(this) : nullptr;
  }
  int count = 0;
  std::function<void(int32_t)> onEvent;
};

// A control placed on a site, as a container places it; the window timer is driven by tick().
class ControlFixture : public CapiFixture {
 protected:
  void SetUp() override {
    CapiFixture::SetUp();
    ::setenv("QUILLANE_REGISTRY", (folder_ / "registry.cfg").c_str(), 1);
  }
  void TearDown() override {
    control_.reset();
    ::unsetenv("QUILLANE_REGISTRY");
    CapiFixture::TearDown();
  }

  // Creates the control's window on the site; the sleeps of ConnectTimeout advance the tick
  // and run the hook.
  CQuandelCtrl& place(bool userMode = true) {
    site_.userMode = userMode;
    control_ = std::make_unique<CQuandelCtrl>([this](uint32_t ms) {
      ticks_.advance(ms);
      if (onSleep) onSleep();
    });
    control_->SetClientSite(&site_);
    sink_ = std::make_shared<EventCounter>();
    uint32_t cookie = 0;
    EXPECT_EQ(platform::S_OK, platform::connectionAdvise(*control_, DIID__DQuandelEvents, sink_, cookie));
    platform::ControlWindowOptions options;
    options.name = "ISDN";
    options.visible = false;
    options.id = 1035;
    EXPECT_EQ(platform::S_OK, control_->CreateControlWindow(options));
    return *control_;
  }
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      ticks_.advance(kQuandelTimerMs);
      control_->OnTimer();
    }
  }
  platform::Variant get(int32_t dispid) {
    platform::Variant value;
    EXPECT_EQ(platform::S_OK, platform::getProperty(*control_, dispid, value)) << dispid;
    return value;
  }

  platform::TempDir temp_{"quandel-test"};
  std::filesystem::path folder_ = temp_.path();
  Site site_;
  std::unique_ptr<CQuandelCtrl> control_;
  std::shared_ptr<EventCounter> sink_;
  std::function<void()> onSleep;
};

}  // namespace quandel::testing
