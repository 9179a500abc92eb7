// Identifiers of the Windows program's resources, menu commands and controls. The test helper
// finds the controls by these identifiers too.
#pragma once

#define IDI_VANTOR 1
#define IDR_MAINMENU1 100

// Menu commands.
#define IDM_DEVICECAPABILITIES1 200
#define IDM_N2205KHZ1 201
#define IDM_N4410KHZ1 202
#define IDM_ABOUT1 203
#define IDM_CHECKOUTPUT1 204

// Controls of the main window (none is IDOK or IDCANCEL, which the dialog keys send).
#define IDC_GROUPBOX1 300
#define IDC_LABEL1 301
#define IDC_LABEL2 302
#define IDC_LABEL3 303
#define IDC_LEFTRADIO 304
#define IDC_RIGHTRADIO 305
#define IDC_AMPEDIT 306
#define IDC_FREQCOMBO 307
#define IDC_ATTENTRACK 308
#define IDC_BOTHRADIO 309
#define IDC_STARTBUTTON 310
#define IDC_STOPBUTTON 311
#define IDC_PLAYBUTTON 312
#define IDC_DEVICESELECTCOMBO 313

// Controls of the capabilities dialog.
#define IDC_BUTTON1 400
#define IDC_MEMO1 401

// Controls of the output check's dialog.
#define IDC_OUTPUTLABEL 500
#define IDC_OUTPUTNAME 501
#define IDC_INPUTLABEL 502
#define IDC_INPUTCOMBO 503
#define IDC_CHECKSTATUS 504
#define IDC_RESULTLABEL 505
#define IDC_RESULTMEMO 506
#define IDC_CHECKBUTTON 507
#define IDC_COPYBUTTON 508
#define IDC_CLOSEBUTTON 509
