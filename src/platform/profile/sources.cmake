list(APPEND QR_CORE_SOURCES ${QR_DIR}/ini_file.h ${QR_DIR}/ini_file.cpp)
