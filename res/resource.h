// Resource identifiers of the loader: dialog templates, controls, the
// About entry of the system menu, the icon and the logo picture.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LOADER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_PORT_SETTINGS 132
#define IDB_LOGO 30996

#define IDM_ABOUTBOX 0x0010

#define IDC_LOAD 1000
#define IDC_STATUS 1001
#define IDC_BROWSE 1003
#define IDC_PROGRESS 1004
#define IDC_FILENAME 1005
#define IDC_COM1 1006
#define IDC_COM2 1007
#define IDC_SPEED 1009
#define IDC_STOP_EXIT 1010
#define IDC_PORT_SETTINGS 1011
#define IDC_LOGO 1042
