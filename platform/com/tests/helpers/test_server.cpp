// A local server of the echo class. Started on demand it ends 5 s after its last client left.
#include "test_object.h"

int main(int argc, char** argv) {
  platform::LocalServer server(com_test::kLocalClass, [] { return std::make_unique<com_test::EchoObject>(); });
  if (!server.listen()) return 1;
  server.run(platform::isEmbeddingStart(argc, argv) ? 5000 : -1);
  return 0;
}
