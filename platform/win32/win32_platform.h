/*
 * Declares a Platform implementation whose member signatures hold no Windows types: paths, names
 * and contents cross it as std::string or std::string_view. Operations that answer with a Result
 * or Status carry their error in it, while send_to_pipe tells success only by its bool. Open
 * files, locks and registry keys are handed out as unique_ptr, so the caller owns them and ends
 * their life.
 */
#pragma once

// The real platform: the Windows API.

#include <windows.h>

#include "platform/platform.h"

namespace ventrel {

class Win32Platform : public Platform {
 public:
  char separator() const override { return '\\'; }
  PathRules path_rules() const override { return PathRules{'\\', true, true}; }

  Result<std::string> known_folder(KnownFolder folder) override;
  EnvironmentValue environment_variable(const std::string& name) override;

  Result<FileAttributes> attributes(const std::string& path) override;
  EntryKind entry_kind(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Status write_file(const std::string& path, std::string_view bytes) override;
  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override;
  Status create_directory(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Status remove_tree(const std::string& path) override;
  Status remove_entry(const std::string& path) override;
  Result<std::string> final_path(const std::string& path) override;
  Status rename_entry(const std::string& from, const std::string& to) override;

  Result<std::unique_ptr<HeldLock>> try_lock(const std::string& name) override;

  Result<std::unique_ptr<RegistryKey>> create_registry_key(const std::string& subkey) override;

  bool send_to_pipe(const std::string& pipe_name, std::string_view message) override;
  Result<std::string> query_processes(const std::string& image_name) override;
  void sleep_ms(std::uint32_t milliseconds) override;
};

Error last_error();
// Taking the code as an argument lets a caller save GetLastError() first, before a cleanup call
// can overwrite it.
Error win32_error(DWORD code);

}  // namespace ventrel
