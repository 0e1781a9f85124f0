// wqsdk-viewer: the desktop viewer of the tracking devices.
#include "viewer/src/viewer_app.h"

int main(int argc, char** argv) { return viewer::runViewer(argc, argv); }
