list(APPEND QR_CORE_SOURCES ${QR_DIR}/secret_store.h ${QR_DIR}/secret_store.cpp)
