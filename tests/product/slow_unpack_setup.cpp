// The installer for the window tests, with its file closes and the pauses of its shutdown wait
// held until the test lets them through: "in the middle of the unpack" and "in the middle of the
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

// Lets events of one kind ("close", "pause") through one at a time as the test allows.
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

Turnstile closes(gate_folder(), "close");
Turnstile pauses(gate_folder(), "pause");

// A file whose close waits at the turnstile: what the test sees then is the unpack with this file
// written and not yet closed.
class HeldCloseFile final : public ventrel::OutputFile {
 public:
  explicit HeldCloseFile(std::unique_ptr<ventrel::OutputFile> file) : file_(std::move(file)) {}
  ventrel::Status write(std::string_view bytes) override { return file_->write(bytes); }
  ventrel::Status set_modified_time(std::int64_t seconds) override { return file_->set_modified_time(seconds); }
  ventrel::Status flush() override { return file_->flush(); }
  ventrel::Status close() override {
    closes.pass();
    return file_->close();
  }

 private:
  std::unique_ptr<ventrel::OutputFile> file_;
};

class HeldPlatform final : public ventrel::SystemPlatform {
 public:
  ventrel::Result<std::unique_ptr<ventrel::OutputFile>> create_file_in(ventrel::Directory& folder,
                                                                       const std::string& name) override {
    ventrel::Result<std::unique_ptr<ventrel::OutputFile>> file = SystemPlatform::create_file_in(folder, name);
    if (!file) return file;
    return std::unique_ptr<ventrel::OutputFile>(std::make_unique<HeldCloseFile>(std::move(*file)));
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
