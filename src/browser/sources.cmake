qr_folder_sources()
