#include "shell/cmain.h"

#include <new>
#include <string>

#include "log/log.h"

CMain* mainObject = nullptr;

CMain::CMain()
    : window(nullptr),
      screenWidth(0),
      screenHeight(0),
      download(nullptr),
      gestureState(0),
      anchorX(0),
      anchorY(0) {
  // The worker starts here, before any graphics exist, with the player's
  // Launcher.ini; one that cannot be used is said in the log.
  std::string problem;
  UpdateSettings settings = PlayerSettings(&problem);
  if (!problem.empty()) LogMessage(("(!) " + problem + ".").c_str());
  download = new (std::nothrow) CDownloadFile(settings);
}

CMain::~CMain() {}
