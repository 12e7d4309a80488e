# The core's sources, relative to this folder. Read by core/CMakeLists.txt and by the fuzz build
# (fuzz/CMakeLists.txt), so that the fuzzer always builds the reader the installer ships.

# The tar reader and the paths it maps entries to, with what they need from the platform layer.
set(ventrel_tar_reader_sources byte_source.cpp tar_reader.cpp archive_path.cpp paths.cpp)
set(ventrel_tar_reader_platform_sources utf8.cpp)

set(ventrel_core_sources
    ${ventrel_tar_reader_sources}
    dispatch.cpp
    file_closer.cpp
    held_retry.cpp
    holder_names.cpp
    install.cpp
    install_record.cpp
    payload.cpp
    replace_file.cpp
    run_log.cpp
    sha256.cpp
    shell_link.cpp
    shortcut.cpp
    shutdown.cpp
    uninstall.cpp
    version_label.cpp
    xz_stream.cpp)
# The entry points over the embedded payload and manifest, where those are built.
set(ventrel_core_embedded_sources embedded_payload.cpp)
