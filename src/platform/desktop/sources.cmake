list(APPEND QR_CORE_SOURCES
  ${QR_DIR}/desktop_bus.h
  ${QR_DIR}/desktop_bus.cpp
  ${QR_DIR}/sleep_inhibitor.h
  ${QR_DIR}/sleep_inhibitor.cpp
  ${QR_DIR}/desktop_notifier.h
  ${QR_DIR}/desktop_notifier.cpp
  ${QR_DIR}/launcher_entry.h
  ${QR_DIR}/launcher_entry.cpp)
