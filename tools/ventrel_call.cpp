// ventrel-call: a developer tool that sends one call through the installer's command dispatcher
// and prints the answer, so the commands can be driven from scripts, tests and benchmarks.
//
//   ventrel-call NAME [ARGS_JSON]   prints `ok "<value>"` or `error "<message>"`; exit 0, 1, or 2
//                                   for an unknown name
//   ventrel-call --link TARGET LINKPATH
//                                   writes a shell link to TARGET at LINKPATH with the installer's
//                                   link writer; exit 0, or 1 with the writer's error on stderr
//   ventrel-call --unpack ARCHIVE DEST
//                                   unpacks a .tar.xz file beneath DEST the way the installer
//                                   unpacks its payload, from the file mapped into memory as the
//                                   payload is mapped with the installer's image; exit 0, or 1
//                                   with the error on stderr
//   ventrel-call --version-label MANIFEST
//                                   prints the version label the installer takes from MANIFEST
//
// A call and an unpack leave the run's account in the temp folder, as the installer does
// (core/run_log.h); the two build-time helpers do not.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.h"
#include "core/payload.h"
#include "core/run_log.h"
#include "core/shell_link.h"
#include "platform/runtime.h"

namespace {

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int call_command(const std::string& name, const std::string& arguments_text) {
  nlohmann::json arguments = nlohmann::json::parse(arguments_text, nullptr, false);
  if (arguments.is_discarded()) {
    print(stderr, "ventrel-call: ARGS_JSON is not valid JSON\n");
    return 2;
  }
  std::optional<ventrel::CommandResult> result = ventrel::dispatch_command(name, arguments, ventrel::system_platform());
  if (!result) {
    print(stdout, "error " + json_text(ventrel::command_not_found_text(name)) + "\n");
    return 2;
  }
  print(stdout, std::string(result->ok() ? "ok " : "error ") + json_text(ventrel::answer_text(*result)) + "\n");
  return result->ok() ? 0 : 1;
}

int write_link(const std::string& target, const std::string& link_path) {
  ventrel::Platform& platform = ventrel::system_platform();
  ventrel::Result<ventrel::ShellLink> link = ventrel::prepare_shell_link(platform, target);
  ventrel::HeldRetry retry(platform);
  ventrel::Status saved = link ? ventrel::save_shell_link(platform, *link, link_path, retry) : ventrel::Status(link.error());
  if (!saved) {
    print(stderr, saved.error().text + "\n");
    return 1;
  }
  return 0;
}

int unpack(const std::string& archive, const std::string& destination) {
  ventrel::Platform& platform = ventrel::system_platform();
  // Mapped as the payload is mapped with the installer's image: what unpacking takes is not
  // hidden behind a copy of the archive, and its pages are given back as the installer gives back
  // the payload's.
  ventrel::MappedFile file;
  ventrel::Status opened = file.open(archive);
  ventrel::run_log::Step step("unpack \"" + archive + "\" into \"" + destination + "\"");
  const auto release = [&file](std::string_view done) { file.release(done); };
  ventrel::Status unpacked =
      step.end(opened ? ventrel::unpack_xz_tar(platform, file.bytes(), destination, {}, release) : opened);
  if (!unpacked) {
    print(stderr, unpacked.error().text + "\n");
    return 1;
  }
  return 0;
}

int version_label(const std::string& manifest) {
  ventrel::Result<std::string> text = ventrel::system_platform().read_file(manifest);
  if (!text) {
    print(stderr, text.error().text + "\n");
    return 1;
  }
  print(stdout, ventrel::version_label_from(*text) + "\n");
  return 0;
}

}  // namespace

namespace {

// A run that leaves its account: its start, and its end with the exit status.
int logged(int (*run)(const std::string&, const std::string&), const std::string& first, const std::string& second) {
  ventrel::run_log::start("ventrel-call");
  const int status = run(first, second);
  ventrel::run_log::finish(status);
  return status;
}

}  // namespace

int ventrel::program_main(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[1] == "--unpack") return logged(unpack, args[2], args[3]);
  if (args.size() == 3 && args[1] == "--version-label") return version_label(args[2]);
  if (args.size() == 4 && args[1] == "--link") return write_link(args[2], args[3]);
  if (args.size() < 2 || args.size() > 3) {
    print(stderr,
          "usage: ventrel-call NAME [ARGS_JSON]\n"
          "       ventrel-call --unpack ARCHIVE DEST\n"
          "       ventrel-call --version-label MANIFEST\n"
          "       ventrel-call --link TARGET LINKPATH\n");
    return 2;
  }
  return logged(call_command, args[1], args.size() == 3 ? args[2] : "{}");
}
