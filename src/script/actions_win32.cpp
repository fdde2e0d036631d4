// The script's actions on Windows: programs through the shell, deletions
// with the shell's file operation and a rename for locked files, shell
// links in the special folders, and the temporary destination's removal.
#include "script/actions.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "run/run_state.h"
#include "script/script.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// Waits for a process, dropping this thread's messages meanwhile so its
// queue never fills.
void waitForProcess(HANDLE process) {
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
  }
}

// Deletes a folder with its contents, silently and without the recycle bin.
void deleteFolderTree(const char* path) {
  char list[kPathChars + 2];
  size_t n = std::strlen(path);
  if (n >= kPathChars) return;
  std::memcpy(list, path, n);
  list[n] = 0;
  list[n + 1] = 0;
  SHFILEOPSTRUCTA op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = list;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&op);
}

bool currentFolder(char* out) {
  DWORD n = GetCurrentDirectoryA(kPathChars, out);
  return n != 0 && n < kPathChars;
}

void specialFolderPath(char* out, int folderId) {
  out[0] = 0;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &list)) || !list) return;
  char path[MAX_PATH];
  if (SHGetPathFromIDListA(list, path)) copyString(out, path, kPathChars);
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(list);
    allocator->Release();
  }
}

bool createShellLink(const char* target, const char* linkPath, const char* description,
                     const char* arguments, const char* icon) {
  bool ok = false;
  OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link))) &&
      link) {
    link->SetPath(target);
    link->SetDescription(description);
    if (icon) link->SetIconLocation(icon, 0);
    if (arguments) link->SetArguments(arguments);
    char folder[kPathChars];
    copyString(folder, target, sizeof folder);
    removeNamePart(folder);
    if (folder[0]) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        file) {
      WCHAR wide[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, MAX_PATH) > 0)
        ok = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return ok;
}

}  // namespace

void runSetupProgram(char* command, bool isPresetup) {
  if (std::strlen(command) >= 1014) return;
  char* program = nullptr;
  char* parameters = nullptr;
  splitSetupCommand(command, &program, &parameters, true);
  if (g_options.setupParameters[0]) parameters = g_options.setupParameters;

  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               SEE_MASK_FLAG_NO_UI;
  info.nShow = SW_SHOWNORMAL;
  info.lpParameters = parameters;
  if (hasExtension(program, "inf")) info.lpVerb = "Install";

  char file[kPathChars];
  if (fileExists(program, nullptr)) {
    getFullPath(program, file);
  } else {
    if (isPresetup) {
      char withExe[kPathChars];
      copyString(withExe, program, sizeof withExe);
      appendString(withExe, ".exe", sizeof withExe);
      if (!fileExists(withExe, nullptr)) return;
    }
    copyString(file, program, sizeof file);
  }
  info.lpFile = file;
  if (!ShellExecuteExA(&info)) {
    info.fMask &= ~static_cast<ULONG>(SEE_MASK_FLAG_NO_UI);
    info.lpFile = command;  // as written, an opening quote included
    if (!ShellExecuteExA(&info)) return;
  }

  HWND dialog = static_cast<HWND>(startDialogWindow());
  bool hidden = false;
  if (g_options.tempMode || isPresetup) {
    if (dialog && IsWindow(dialog) && IsWindowVisible(dialog)) {
      ShowWindow(dialog, SW_HIDE);
      hidden = true;
    }
    if (info.hProcess) {
      WaitForInputIdle(info.hProcess, 2000);
      waitForProcess(info.hProcess);
    }
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  // Programs opened through another program (documents, scripts) may
  // return before they are up; give them a moment.
  if (!hasExtension(program, "exe")) Sleep(g_options.tempMode && !isPresetup ? 7000 : isPresetup ? 200 : 1000);
  if (hidden) ShowWindow(dialog, SW_SHOWNORMAL);
}

void deleteByMask(const char* value) {
  if (!maskStaysInside(value)) return;
  char folder[kPathChars];
  if (!currentFolder(folder)) return;
  char root[kPathChars];
  getPathRoot(folder, root, sizeof root);
  if (root[0] && !isPathSeparator(static_cast<unsigned char>(*pointToLastChar(root))))
    appendString(root, "\\", sizeof root);
  size_t length = std::strlen(folder);
  bool isRoot = length < 4 || length <= std::strlen(root);
  // A wildcard at a drive or share root would empty it: nothing is deleted
  // there, neither folders nor files.
  if (isRoot && hasWildcards(value, nullptr)) return;

  char mask[kPathChars];
  copyString(mask, folder, sizeof mask);
  if (!isPathSeparator(static_cast<unsigned char>(*pointToLastChar(mask))))
    appendString(mask, "\\", sizeof mask);
  size_t base = std::strlen(mask);
  appendString(mask, value, sizeof mask);
  if (std::strlen(mask) - base != std::strlen(value)) return;  // cut: would name something else

  FindFile find;
  find.setMask(mask);
  FindData data;
  while (find.findNext(&data)) {
    SetFileAttributesA(data.name, 0);
    if (data.isFolder && ntMajorVersion() != 4) deleteFolderTree(data.name);
    if (!fileExists(data.name, nullptr)) continue;
    if (DeleteFileA(data.name)) continue;
    // In use: out of the way under a free name, and gone at the next start.
    char moved[kFormatLimit];
    for (unsigned i = 0;; i++) {
      formatString(moved, "%s.%u.tmp", data.name, i);
      if (!fileExists(moved, nullptr) || i == 0xFFFFFFFFu) break;
    }
    if (MoveFileA(data.name, moved) && ntMajorVersion() != 0)
      MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

void createShortcut(const char* const fields[6]) {
  int folderId;
  switch (toUpperChar(fields[0][0])) {
    case 'P':
      folderId = CSIDL_PROGRAMS;
      break;
    case 'S':
      folderId = CSIDL_STARTMENU;
      break;
    case 'T':
      folderId = CSIDL_STARTUP;
      break;
    default:
      folderId = CSIDL_DESKTOPDIRECTORY;
      break;
  }
  if (!subfolderStaysInside(fields[2])) return;
  char source[kPathChars];
  static char arguments[kScriptLineChars];
  splitShortcutSource(fields[1], source, arguments, true);
  char target[kPathChars];
  getFullPath(source, target);

  char link[kPathChars];
  specialFolderPath(link, folderId);
  // Without the special folder there is no sensible place for the link.
  if (!link[0]) return;
  if (!isPathSeparator(static_cast<unsigned char>(*pointToLastChar(link))))
    appendString(link, "\\", sizeof link);
  if (fields[2][0]) {
    appendString(link, fields[2], sizeof link);
    if (!isPathSeparator(static_cast<unsigned char>(*pointToLastChar(link))))
      appendString(link, "\\", sizeof link);
  }
  char linkFolder[kPathChars];
  copyString(linkFolder, link, sizeof linkFolder);
  // Named after the source without its arguments: field 2 as written would
  // carry them, quotes included, into the file name.
  const char* name = pointToName(fields[4][0] ? fields[4] : source);
  if (!name[0]) return;
  size_t before = std::strlen(link) + std::strlen(name);
  appendString(link, name, sizeof link);
  const char* ext = pointToExtension(link);
  if (!ext || compareNoCase(ext, ".lnk") != 0) {
    before += 4;
    appendString(link, ".lnk", sizeof link);
  }
  if (std::strlen(link) != before) return;  // cut: would name another file
  makePath(link, nullptr, true);
  createShellLink(target, link, fields[3][0] ? fields[3] : nullptr,
                  arguments[0] ? arguments : nullptr, fields[5][0] ? fields[5] : nullptr);
  if (linkFolder[0]) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, linkFolder, nullptr);
}

void removeTempFolder() {
  if (g_state.tempModeDeclined) return;
  char folder[kPathChars];
  if (!currentFolder(folder)) return;
  if (compareNoCaseN(pointToName(folder), "VylSFX", 6) != 0) return;
  // Only the folder this run chose and is standing in; a folder the user
  // started from keeps its files whatever its name.
  const char* chosen = chosenTempFolder();
  if (!chosen[0]) return;
  char wanted[kPathChars];
  getFullPath(chosen, wanted);
  if (compareNoCase(wanted, folder) != 0) return;
  if (!SetCurrentDirectoryA("..")) return;
  deleteFolderTree(folder);
}
