// WinMain: start-up checks, window, packages, then Init, MessageLoop and Shutdown.
#include "framework/app/win_main.h"

#include <cstdio>
#include <string>

#include "framework/app/application.h"
#include "framework/app/scene_manager.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_check.h"
#include "framework/io/package_table.h"

std::string ActScriptExtension;

namespace {

const char kMutexName[] = "orvastelle";
const char kClassName[] = "orvastelle";
const char kTitle[] = "オルヴァステル 3D ver1.02";
const char* const kPackages[3] = {"orvastelle00.dat", "orvastelle01.dat", "orvastelle02.dat"};

// The executable's path, whole however long it is: a cut path would name the wrong folder.
std::string ModulePath() {
  std::string path(520, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The root GetDriveTypeA is asked about: a drive-letter path's first three characters ("C:\");
// on this platform's paths, the executable's own folder, whose file system decides.
std::string DriveRoot(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 3);
  if (!path.empty() && path[0] == '/') return path.substr(0, path.find_last_of('/') + 1);
  return path.substr(0, 3);  // a network path: not a drive, the start goes on
}

// The folder part of the path, cut after its last separator ('\' or '/').
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return g_Application.WindowProc(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // 1. One instance at a time; the settings tool holds the same name. The handle stays open for
  // the life of the process.
  SetLastError(ERROR_SUCCESS);
  static HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
  (void)mutex;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxA(nullptr, "ゲーム本体、もしくは設定ツールが起動中です", "Error", MB_OK);
    return 1;
  }

  // 2. Not from a CD-ROM.
  std::string path = ModulePath();
  if (GetDriveTypeA(DriveRoot(path).c_str()) == DRIVE_CDROM) {
    MessageBoxA(
        nullptr,
        "本ソフトウェアの起動にはインストール作業が必要です。\n詳しくは製品に付属のドキュメントをお読みください。",
        "HDDから起動して下さい", MB_ICONERROR);
    return 0;
  }

  // 3. Every relative path resolves against the executable's folder.
  std::string folder = FolderOf(path);
  if (!folder.empty()) SetCurrentDirectoryA(folder.c_str());

  // 4. Outer size for a 1280x720 client area, each frame metric counted once.
  int width = GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER) + 1280;
  int height = GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER) +
               GetSystemMetrics(SM_CYCAPTION) + 720;

  // 5. The window class.
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = 0;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCE(101));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kClassName;
  if (!RegisterClassExA(&wc)) return 0;

  // 6. The main window.
  char title[260];
  std::snprintf(title, sizeof(title), "%s", kTitle);
  HWND window = CreateWindowExA(WS_EX_APPWINDOW, kClassName, title, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr, instance, nullptr);
  if (!window) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);

  // 7. The start-up record.
  AppInitInfo info;
  info.window = window;
  info.instance = instance;
  info.backBufferWidth = 0;
  info.backBufferHeight = 0;
  info.sound3D = 1;
  info.sceneManager = new SceneManager;
  info.initialSceneId = 0;
  info.overlay = nullptr;
  info.graphics = 1;
  info.input = 1;
  info.sound = 1;
  info.ime = 0;
  info.cursorVisible = 1;
  info.drawFreeRunning = 1;
  info.frameRateInTitle = 0;
  info.convertedData = 1;

  // 8. The package set must be the program's own; the files stay open until the end.
  CFileReader readers[3];
  for (int i = 0; i < 3; ++i) readers[i].Open(kPackages[i]);
  if (readers[0].IsOpen() && readers[1].IsOpen() && CheckPackageSet(readers[0], readers[1])) {
    // 9. Registration order matters: each one reseeds and draws the shared generator.
    for (const char* name : kPackages) GetPackageTable().LoadPackage(name);
    // 10.
    ActScriptExtension = ".cv4";
    // 11.
    if (g_Application.Init(info)) {
      g_Application.MessageLoop();
    } else {
      MessageBoxA(window, "初期化失敗", "Error", MB_OK);
    }
    g_Application.Shutdown();
  } else {
    delete info.sceneManager;  // never handed to the application
  }

  // 12. The readers close as they go; the window closes with them when the loop left it open.
  if (IsWindow(window)) DestroyWindow(window);
  return 0;
}
