// The serial devices of a Windows machine: the COM devices present, as the system's
// serial drivers register them (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value per
// port: "\Device\Serial0" = "COM1") and as the DOS device names show them. Neither
// tells the bus or a USB adapter's ids; the listing gives the names only.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "platform/serial/device_list.h"
#include "platform/utf8/utf8.h"

namespace krx::serial {
namespace {

constexpr wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// What QueryDosDevice may give at most: a longer list is left unread.
constexpr DWORD kDosNamesChars = 1u << 17;

// "COM<digits>", as every port name is.
bool com_name(const std::wstring& name) {
  return name.size() > 3 && _wcsnicmp(name.c_str(), L"COM", 3) == 0 &&
         name.find_first_not_of(L"0123456789", 3) == std::wstring::npos;
}

void add_name(const std::wstring& name, std::vector<std::string>* names) {
  if (!com_name(name)) return;
  std::string narrow = utf8::from_wide(name);
  if (std::find(names->begin(), names->end(), narrow) == names->end()) names->push_back(std::move(narrow));
}

void add_registered(std::vector<std::string>* names) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    std::array<wchar_t, 256> value_name{};
    std::array<wchar_t, 64> data{};
    DWORD name_chars = static_cast<DWORD>(value_name.size());
    DWORD data_bytes = static_cast<DWORD>(sizeof(wchar_t) * (data.size() - 1));  // room for a zero
    DWORD type = 0;
    const LONG rc = ::RegEnumValueW(key, i, value_name.data(), &name_chars, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;  // one too long for a port name
    add_name(std::wstring(data.data(), wcsnlen(data.data(), data_bytes / sizeof(wchar_t))), names);
  }
  ::RegCloseKey(key);
}

void add_dos_devices(std::vector<std::string>* names) {
  std::vector<wchar_t> all(kDosNamesChars);
  const DWORD n = ::QueryDosDeviceW(nullptr, all.data(), static_cast<DWORD>(all.size()));
  if (n == 0) return;
  for (const wchar_t* at = all.data(); at < all.data() + n && *at != L'\0'; at += std::wcslen(at) + 1)
    add_name(at, names);
}

}  // namespace

void set_machine_root(const std::filesystem::path&) {}

std::vector<MachineDevice> list_machine_devices() {
  std::vector<std::string> names;
  add_registered(&names);
  add_dos_devices(&names);
  std::sort(names.begin(), names.end(), device_name_less);
  std::vector<MachineDevice> out;
  for (std::string& name : names) {
    MachineDevice d;
    d.device = std::move(name);
    out.push_back(std::move(d));
  }
  return out;
}

// The COM device opened as the Win32 backend opens it (exclusive: a port another
// program holds is "access denied"), and closed at once. Windows sets the modem
// lines the port's driver keeps for it while it is open.
Status probe_machine_device(const std::string& device) {
  const std::wstring path = utf8::to_wide("\\\\.\\" + device);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return Status::ok;
  }
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Status::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return Status::busy;
    default: return Status::failed;
  }
}

}  // namespace krx::serial
