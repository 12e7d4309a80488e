#pragma once

// The platform of the target the program is built for, declared once: the Windows API on Windows
// (platform/win32/), the stand-in on the Linux host build (platform/posix/), which maps each Windows
// facility to its nearest Linux form (known folders from the XDG variables, the registry as .reg
// text files, the pipe as a Unix-domain socket, the process query from /proc). Each target's
// folder defines every member; system_platform() answers the one instance.

#include "platform/platform.h"

namespace ventrel {

class SystemPlatform : public Platform {
 public:
  PathRules path_rules() const override;

  Result<std::string> known_folder(KnownFolder folder) override;
  EnvironmentValue environment_variable(const std::string& name) override;

  Result<FileAttributes> attributes(const std::string& path) override;
  EntryKind entry_kind(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Status write_file(const std::string& path, std::string_view bytes) override;
  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override;
  Status create_directory(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Result<std::unique_ptr<Directory>> open_directory(const std::string& path) override;
  Result<std::unique_ptr<Directory>> open_or_create_directory(Directory& parent, const std::string& name) override;
  Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) override;
  Status remove_tree(const std::string& path) override;
  Status remove_entry(const std::string& path) override;
  Result<std::vector<std::string>> list_directory(const std::string& path) override;
  Result<std::string> final_path(const std::string& path) override;
  Status rename_entry(const std::string& from, const std::string& to) override;

  Result<std::unique_ptr<ExclusiveLock>> try_lock(const std::string& name) override;

  Result<std::unique_ptr<RegistryKey>> create_registry_key(const std::string& subkey) override;

  bool send_to_pipe(const std::string& pipe_name, std::string_view message) override;
  Result<std::string> query_processes(const std::string& image_name) override;
  void sleep_ms(std::uint32_t milliseconds) override;
};

}  // namespace ventrel
