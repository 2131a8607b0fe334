list(APPEND QR_CORE_SOURCES ${QR_DIR}/local_files.h ${QR_DIR}/local_files.cpp)
