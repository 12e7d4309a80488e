// The installer for the window tests, with the files of its unpack and the pauses of its shutdown
// wait held until the test lets them through: "in the middle of the unpack" and "in the middle of the
// shutdown wait" are states the test sets up and keeps for as long as it looks, however fast or
// loaded the machine is. Everything else is the real program.
//
// The test drives it through a folder named by VENTREL_TEST_GATE (see Turnstile below); without
// that variable nothing is held.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system_platform.h"
#include "shell/app.h"

namespace {

// Lets events of one kind ("file", "pause") through one at a time as the test allows.
//
//   <folder>/<kind>.allowed   written by the test: how many events of the kind may pass so far
//                             (replace it whole, e.g. by rename; missing means none)
//   <folder>/<kind>.held      one line per event, its number from 1, as it starts to wait
//
// Events may come from any thread and wait side by side; each gets its number on arrival and
// passes once the allowance reaches it.
class Turnstile {
 public:
  Turnstile(const char* folder, std::string kind)
      : base_(folder ? std::string(folder) + "/" + kind : std::string()) {}

  void pass() {
    if (base_.empty()) return;
    const long number = ++arrived_;
    announce(number);
    // The test may take its time to look; the pass is a condition, not a clock.
    while (allowed() < number) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  void announce(long number) {
    // One short append per line: lines from threads waiting side by side do not mix.
    if (std::FILE* held = std::fopen((base_ + ".held").c_str(), "a")) {
      std::fprintf(held, "%ld\n", number);
      std::fclose(held);
    }
  }

  long allowed() const {
    std::ifstream in(base_ + ".allowed");
    long count = 0;
    return in >> count ? count : 0;
  }

  std::string base_;
  std::atomic<long> arrived_{0};
};

const char* gate_folder() { return std::getenv("VENTREL_TEST_GATE"); }

Turnstile files(gate_folder(), "file");
Turnstile pauses(gate_folder(), "pause");

class HeldPlatform final : public ventrel::SystemPlatform {
 public:
  // Each file of the unpack waits at the turnstile before it is made, on the unpacking thread
  // itself: what the test sees then is the unpack with the files before it written and the rest
  // still to come. (Holding a close would not hold the unpack: files are closed on other threads.)
  ventrel::Result<std::unique_ptr<ventrel::OutputFile>> create_file_in(ventrel::Directory& folder,
                                                                       const std::string& name) override {
    files.pass();
    return SystemPlatform::create_file_in(folder, name);
  }
  // The shutdown wait's pauses last exactly as long as the test holds them.
  void sleep_ms(std::uint32_t milliseconds) override {
    if (gate_folder()) {
      pauses.pass();
    } else {
      SystemPlatform::sleep_ms(milliseconds);
    }
  }
};

}  // namespace

int main() {
  std::unique_ptr<ventrel::Backend> backend = ventrel::make_backend();
  HeldPlatform platform;
  return ventrel::run_installer(*backend, platform);
}
