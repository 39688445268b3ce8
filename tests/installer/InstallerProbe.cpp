// installer-probe: what an installer left in a Windows system, for the native installer tests
// that run it under Wine. Prints `key=value` lines (UTF-8); paths and names are UTF-8 too.
//
//   installer-probe folders               the per-machine program, Start menu and Startup folders
//   installer-probe exists <path>         exists=1|0 (file or folder)
//   installer-probe files <folder>        the names in a folder, one file= line each
//   installer-probe link <path.lnk>       the shortcut's target (target=...)
//   installer-probe uninstall <key>       the Add/Remove Programs registration (HKLM, 64-bit view)
//   installer-probe key <HKLM subkey>     key=1|0
//   installer-probe load-library <name>  loads a library by name in the default search order
//                                         (loaded=1|0)
//   installer-probe modules <exe name>    the libraries loaded in the running program of that
//                                         name, one module= line (full path) each
//   installer-probe run-wait <exe> <arg>...
//       runs the program in a job and waits until every process of the job has ended (an
//       uninstaller goes on in a copy of itself); exit=<the program's own exit code>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  }
  return out;
}

void Emit(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

std::wstring KnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

// The arguments arrive as UTF-16 from the process's own command line.
std::vector<std::wstring> Arguments() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  ::LocalFree(argv);
  return args;
}

std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  // An installer's /D= takes the rest of the command line as it stands, spaces included.
  if (arg.rfind(L"/D=", 0) == 0) return arg;
  return L"\"" + arg + L"\"";
}

int Link(const std::wstring& path) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  int result = 1;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
    // From the item list, whose names are Unicode: a link's plain path is kept in the
    // system's ANSI code page, where a Japanese folder name need not fit.
    wchar_t target[MAX_PATH] = {};
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items != nullptr &&
        ::SHGetPathFromIDListW(items, target)) {
      Emit("target", Utf8(target));
      result = 0;
    }
    ::CoTaskMemFree(items);
  }
  if (result != 0) Emit("target", "");
  if (file != nullptr) file->Release();
  if (link != nullptr) link->Release();
  ::CoUninitialize();
  return result;
}

int Uninstall(const std::wstring& key) {
  HKEY handle = nullptr;
  const std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &handle) !=
      ERROR_SUCCESS) {
    Emit("found", "0");
    return 0;
  }
  Emit("found", "1");
  for (const wchar_t* name : {L"DisplayName", L"DisplayVersion", L"Publisher", L"URLInfoAbout",
                              L"UninstallString", L"DisplayIcon"}) {
    wchar_t value[1024] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      Emit(Utf8(name), Utf8(value));
    }
  }
  ::RegCloseKey(handle);
  return 0;
}

// Whether a process of the job runs that is not one of the system's own programs.
bool InstallerProcessesRemain(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) {
    return false;
  }
  wchar_t systemFolder[MAX_PATH] = {};
  const UINT systemLength = ::GetSystemDirectoryW(systemFolder, MAX_PATH);
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(ids.list.ProcessIdList[i]));
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    DWORD exitCode = 0;
    const bool named = ::QueryFullProcessImageNameW(process, 0, image, &length) != FALSE;
    const bool alive = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    if (alive && !(named && ::_wcsnicmp(image, systemFolder, systemLength) == 0)) return true;
  }
  return false;
}

int RunWait(const std::vector<std::wstring>& args) {
  std::wstring commandLine;
  for (std::size_t i = 2; i < args.size(); ++i) {
    commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(args[i]);
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
  ::SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                            sizeof(association));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
    Emit("started", "0");
    return 1;
  }
  ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  // The job says when one of its processes has ended; then its processes are looked at again.
  // Wine's own programs that join it (the desktop shell a first window starts, for one) stay
  // on and are not waited for.
  while (InstallerProcessesRemain(job)) {
    DWORD message = 0;
    ULONG_PTR completionKey = 0;
    LPOVERLAPPED overlapped = nullptr;
    ::GetQueuedCompletionStatus(port, &message, &completionKey, &overlapped, 200);
  }
  Emit("exit", std::to_string(exitCode));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(port);
  ::CloseHandle(job);
  return 0;
}

int Modules(const std::wstring& exeName) {
  DWORD pid = 0;
  HANDLE processes = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof(process);
  for (BOOL more = ::Process32FirstW(processes, &process); more && pid == 0;
       more = ::Process32NextW(processes, &process)) {
    if (::_wcsicmp(process.szExeFile, exeName.c_str()) == 0) pid = process.th32ProcessID;
  }
  ::CloseHandle(processes);
  Emit("found", pid != 0 ? "1" : "0");
  if (pid == 0) return 1;
  HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  MODULEENTRY32W module{};
  module.dwSize = sizeof(module);
  for (BOOL more = ::Module32FirstW(modules, &module); more;
       more = ::Module32NextW(modules, &module)) {
    Emit("module", Utf8(module.szExePath));
  }
  ::CloseHandle(modules);
  return 0;
}

int Usage() {
  std::fputs("usage: see the head of InstallerProbe.cpp\n", stderr);
  return 2;
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = Arguments();
  if (args.size() < 2) return Usage();
  const std::wstring& command = args[1];
  if (command == L"folders") {
    Emit("programs-folder", Utf8(KnownFolder(CSIDL_PROGRAM_FILES)));
    Emit("start-menu", Utf8(KnownFolder(CSIDL_COMMON_PROGRAMS)));
    Emit("startup", Utf8(KnownFolder(CSIDL_COMMON_STARTUP)));
    return 0;
  }
  if (args.size() < 3) return Usage();
  if (command == L"exists") {
    Emit("exists", ::GetFileAttributesW(args[2].c_str()) != INVALID_FILE_ATTRIBUTES ? "1" : "0");
    return 0;
  }
  if (command == L"files") {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((args[2] + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") Emit("file", Utf8(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return 0;
  }
  if (command == L"link") return Link(args[2]);
  if (command == L"uninstall") return Uninstall(args[2]);
  if (command == L"key") {
    HKEY handle = nullptr;
    const bool found = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, args[2].c_str(), 0,
                                       KEY_READ | KEY_WOW64_64KEY, &handle) == ERROR_SUCCESS;
    if (found) ::RegCloseKey(handle);
    Emit("key", found ? "1" : "0");
    return 0;
  }
  if (command == L"load-library") {
    Emit("loaded", ::LoadLibraryW(args[2].c_str()) != nullptr ? "1" : "0");
    return 0;
  }
  if (command == L"modules") return Modules(args[2]);
  if (command == L"run-wait") return RunWait(args);
  return Usage();
}
