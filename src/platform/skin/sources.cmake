list(APPEND QR_GUI_SOURCES
  ${QR_DIR}/controls.h ${QR_DIR}/controls.cpp
  ${QR_DIR}/skin_look.h ${QR_DIR}/skin_looks.cpp
  ${QR_DIR}/skinned_window.h ${QR_DIR}/skinned_window.cpp
  ${QR_DIR}/task_bar_hint.h ${QR_DIR}/task_bar_hint.cpp)
