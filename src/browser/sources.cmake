qr_folder_sources(CORE listing_parser.h listing_parser.cpp transfer_progress.h transfer_progress.cpp)
