// The application: takes the first command-line argument, runs the main
// dialog with it and ends when the dialog ends.
#pragma once

#include "framework/App.h"

class CLoaderApp : public CWinApp {
public:
    CLoaderApp();
    BOOL InitInstance() override;
};

extern CLoaderApp theApp;
