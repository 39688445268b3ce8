// Announces a device arrival to a running product's status window under Wine, as the system
// does for a registered interface class: WM_DEVICECHANGE / DBT_DEVICEARRIVAL with a device
// interface record. The record is a pointer, so the message is sent (with a time-out), not
// posted: the system refuses to post pointer messages across processes.
//   arrival-driver <dravmino|korvelanix>    the product's own interface class
// Prints "sent=1" once the window has taken the message; exit code 1 when there is no window.
#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstring>

#include "app/Variant.h"

namespace {

struct Search {
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t title[512] = {};
  ::GetWindowTextW(window, title, 512);
  wchar_t cls[64] = {};
  ::GetClassNameW(window, cls, 64);
  if (std::wcscmp(cls, L"#32770") == 0 && std::wcscmp(title, search->title) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: arrival-driver <dravmino|korvelanix>\n");
    return 2;
  }
  const ProductVariant variant = std::strcmp(argv[1], "korvelanix") == 0
                                     ? ProductVariant::Korvelanix
                                     : ProductVariant::Dravmino;
  const VariantProfile& profile = ProfileOf(variant);
  Search search{reinterpret_cast<const wchar_t*>(profile.displayName), nullptr};
  ::EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::printf("sent=0\n");
    return 1;
  }

  DEV_BROADCAST_DEVICEINTERFACE_W record{};
  record.dbcc_size = sizeof(record);
  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  const Guid& guid = profile.deviceInterfaceGuid;
  record.dbcc_classguid.Data1 = guid.data1;
  record.dbcc_classguid.Data2 = guid.data2;
  record.dbcc_classguid.Data3 = guid.data3;
  for (int i = 0; i < 8; ++i) record.dbcc_classguid.Data4[i] = guid.data4[i];
  DWORD_PTR result = 0;
  const LRESULT sent =
      ::SendMessageTimeoutW(search.found, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                            reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG, 5000, &result);
  std::printf("sent=%d\n", sent != 0 ? 1 : 0);
  std::fflush(stdout);
  return sent != 0 ? 0 : 1;
}
