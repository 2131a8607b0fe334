qr_folder_sources(CORE app_context.h app_paths.cpp)
