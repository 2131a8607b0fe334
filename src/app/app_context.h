#pragma once

#include "services/app_services.h"

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm8;
class TMainForm;
class TForm9;
class TForm10;
class TForm12;
class TForm13;
class TForm14;
class TForm15;
class TForm16;

// The single instance of every window, in the order they are created. Windows reach each
// other through this set only.
struct WindowSet
{
    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
    TForm3* form3 = nullptr;
    TForm4* form4 = nullptr;
    TForm5* form5 = nullptr;
    TForm6* form6 = nullptr;
    TForm8* form8 = nullptr;
    TMainForm* mainForm = nullptr;
    TForm9* form9 = nullptr;
    TForm10* form10 = nullptr;
    TForm12* form12 = nullptr;
    TForm13* form13 = nullptr;
    TForm14* form14 = nullptr;
    TForm15* form15 = nullptr;
    TForm16* form16 = nullptr;
};

// The windows, the seams and the services, as the program's start-up builds them.
struct AppContext : AppServices
{
    WindowSet windows;
};
