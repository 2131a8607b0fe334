qr_folder_sources(CORE settings_file.h settings_file.cpp)
