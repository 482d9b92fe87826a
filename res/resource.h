// Ids shared by nimla.rc and the program.
#pragma once

#define IDM_ABOUT 16
// System menu ids keep their low four bits clear: Windows uses those itself.
#define IDM_RECORD 32
#define IDD_ABOUT 100
#define IDS_ABOUT 101
#define IDS_RECORD 103
#define IDS_STOP_RECORDING 104
#define IDD_MAIN 102
#define IDI_MAIN 128

#define IDC_PORT 1003
#define IDC_CONNECT 1004
#define IDC_RELAY1_ON 1005
#define IDC_RELAY1_OFF 1006
#define IDC_RELAY2_ON 1007
#define IDC_RELAY2_OFF 1008
#define IDC_RELAY3_ON 1009
#define IDC_RELAY3_OFF 1010
#define IDC_RELAY4_ON 1011
#define IDC_RELAY4_OFF 1012
#define IDC_PWM_SLIDER 1013
#define IDC_INPUT1 1014
#define IDC_INPUT2 1015
#define IDC_INPUT3 1016
#define IDC_INPUT4 1017
#define IDC_INPUT5 1018
#define IDC_TEMPERATURE1 1019
#define IDC_TEMPERATURE2 1020
#define IDC_ADC1 1021
#define IDC_ADC2 1022
#define IDC_IMPULSES 1023
#define IDC_TIME 1024
#define IDC_DISCONNECT 1025
#define IDC_PWM_TEXT 1026
#define IDC_INFO 1027

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
