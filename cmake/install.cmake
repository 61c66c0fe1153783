# What `cmake --install` puts in place (with DESTDIR, as a firmware build system packages
# a CMake project). The camera's build (cross-compiled) takes the tool itself; a
# workstation build takes the simulated camera and the image packer. UPDATE_INSTALL
# overrides the choice. Each further file is one install() line in its list.
include(GNUInstallDirs)
if(CMAKE_CROSSCOMPILING)
    set(update_install_default camera)
else()
    set(update_install_default host)
endif()
set(UPDATE_INSTALL ${update_install_default} CACHE STRING
    "What cmake --install installs: camera (update into sbin) or host (the workstation tools)")
set_property(CACHE UPDATE_INSTALL PROPERTY STRINGS camera host)

if(UPDATE_INSTALL STREQUAL "camera")
    install(TARGETS update RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
    # The update client's module for camera-image payloads and its inventory script.
    install(PROGRAMS fleet/camera-image DESTINATION ${CMAKE_INSTALL_DATADIR}/mender/modules/v3)
    install(PROGRAMS fleet/mender-inventory-camera
            DESTINATION ${CMAKE_INSTALL_DATADIR}/mender/inventory)
    # The folder of trusted public keys, at the fixed path the tool reads, whatever the
    # prefix. Empty unless UPDATE_TRUSTED_KEYS names key files: a camera without keys takes
    # unsigned images as before.
    set(UPDATE_TRUSTED_KEYS "" CACHE STRING "Public key files (.pub) installed as trusted keys")
    install(DIRECTORY DESTINATION /etc/update/keys)
    if(UPDATE_TRUSTED_KEYS)
        install(FILES ${UPDATE_TRUSTED_KEYS} DESTINATION /etc/update/keys
                PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
    endif()
elseif(UPDATE_INSTALL STREQUAL "host")
    install(TARGETS update-sim camera-sim upfw-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
    message(FATAL_ERROR "UPDATE_INSTALL is camera or host, not '${UPDATE_INSTALL}'")
endif()
