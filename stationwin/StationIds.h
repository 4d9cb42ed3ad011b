// Resource and control ids of the station window (station.rc and the code).
#pragma once

#define IDD_STATION_DIALOG 202
#define IDR_STATION_ICON 128

#define IDC_ST_HEADER 1100
#define IDC_ST_BROWSE 1101
#define IDC_ST_SPEED 1102
#define IDC_ST_START_ALL 1103
#define IDC_ST_STOP_ALL 1104
#define IDC_ST_ADD 1105
#define IDC_ST_REMOVE 1106
#define IDC_ST_LOG 1107
#define IDC_ST_STATUS 1108
#define IDC_ST_SPEED_LABEL 1109
