// The installer for the window tests, with file writes slowed down so that unpacking the small
// sample payload lasts a few seconds: long enough to drag the window and photograph the progress
// bar while it runs. Everything else is the real program.

#include <chrono>
#include <thread>

#include "platform/system_platform.h"
#include "shell/app.h"

namespace {

constexpr auto kPerFile = std::chrono::milliseconds(800);

class SlowFile final : public ventrel::OutputFile {
 public:
  explicit SlowFile(std::unique_ptr<ventrel::OutputFile> file) : file_(std::move(file)) {}
  ventrel::Status write(std::string_view bytes) override { return file_->write(bytes); }
  ventrel::Status set_modified_time(std::int64_t seconds) override { return file_->set_modified_time(seconds); }
  ventrel::Status flush() override { return file_->flush(); }
  ventrel::Status close() override {
    std::this_thread::sleep_for(kPerFile);
    return file_->close();
  }

 private:
  std::unique_ptr<ventrel::OutputFile> file_;
};

class SlowWritePlatform final : public ventrel::SystemPlatform {
 public:
  ventrel::Result<std::unique_ptr<ventrel::OutputFile>> create_file_in(ventrel::Directory& folder,
                                                                       const std::string& name) override {
    ventrel::Result<std::unique_ptr<ventrel::OutputFile>> file = SystemPlatform::create_file_in(folder, name);
    if (!file) return file;
    return std::unique_ptr<ventrel::OutputFile>(std::make_unique<SlowFile>(std::move(*file)));
  }
};

}  // namespace

int main() {
  std::unique_ptr<ventrel::Backend> backend = ventrel::make_backend();
  SlowWritePlatform platform;
  return ventrel::run_installer(*backend, platform);
}
