#include "device/WrenDll.h"

#ifdef _WIN32
const std::string_view TWrenDll::FileName = "WrenDll.dll";
#else
const std::string_view TWrenDll::FileName = "libWrenDll.so";
#endif

TWrenDll::TWrenDll(const std::filesystem::path& folder) : library_(folder / FileName) {
  functions_.opencomm = library_.Function<TWrenOpencomm>("opencomm");
  functions_.closecomm = library_.Function<TWrenClosecomm>("closecomm");
  functions_.makecard = library_.Function<TWrenMakecard>("makecard");
  functions_.readcard = library_.Function<TWrenReadcard>("readcard");
  functions_.deletecard = library_.Function<TWrenDeletecard>("deletecard");
}
