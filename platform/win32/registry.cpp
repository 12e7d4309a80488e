/*
 * Creates or opens keys under HKEY_CURRENT_USER and writes text and 32-bit values to them. The
 * open key passes into a Win32RegistryKey, whose setters turn each value into bytes and share one
 * call that reports failures.
 */
#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

namespace {

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}

  Status set_string(const std::string& name, const std::string& value) override {
    std::wstring data = to_wide(value);
    // REG_SZ data is the UTF-16 text with its terminating NUL.
    DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    // The size is in bytes: "abc" gives (3 + 1) * 2 = 8.
    return set(name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
  }
  Status set_dword(const std::string& name, std::uint32_t value) override {
    // REG_DWORD is stored lowest byte first: 0x01020304 becomes 04 03 02 01.
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                    static_cast<BYTE>(value >> 24)};
    return set(name, REG_DWORD, data, sizeof data);
  }

 private:
  Status set(const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    // Registry calls return their error code directly, so GetLastError is not consulted.
    LSTATUS result = RegSetValueExW(key_.get(), to_wide(name).c_str(), 0, type, data, size);
    if (result != ERROR_SUCCESS) return win32_error(static_cast<DWORD>(result));
    return {};
  }

  RegistryKeyHandle key_;
};

}  // namespace

Result<std::unique_ptr<RegistryKey>> SystemPlatform::create_registry_key(const std::string& subkey) {
  HKEY key = nullptr;
  // An existing key is opened with its values kept, and missing parent keys are created on the
  // way.
  LSTATUS result = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return win32_error(static_cast<DWORD>(result));
  return std::unique_ptr<RegistryKey>(std::make_unique<Win32RegistryKey>(key));
}

}  // namespace ventrel
