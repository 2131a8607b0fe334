list(APPEND QR_CORE_SOURCES ${QR_DIR}/ansi_text.h ${QR_DIR}/ansi_text.cpp ${QR_DIR}/list_text.h)
