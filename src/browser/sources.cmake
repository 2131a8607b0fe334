qr_folder_sources(CORE listing_parser.h listing_parser.cpp listing_item.h listing_item.cpp transfer_progress.h transfer_progress.cpp
                  console_limits.h local_name.h local_name.cpp transfer_queue.h transfer_queue.cpp)
