list(APPEND QR_GUI_SOURCES
  ${QR_DIR}/dialogs.h ${QR_DIR}/qt_dialogs.cpp
  ${QR_DIR}/error_display.h ${QR_DIR}/error_display.cpp)
