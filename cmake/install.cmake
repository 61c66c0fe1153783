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

# The camera's files of the update client (component fleet): the module for camera-image
# payloads, the inventory and the identity script. Beside the tool in the camera's install;
# a workstation build installs them only when asked (cmake --install BUILD --component
# fleet), for a package of them.
if(UPDATE_INSTALL STREQUAL "camera")
    set(fleet_only_when_asked "")
else()
    set(fleet_only_when_asked EXCLUDE_FROM_ALL)
endif()
set(fleet_share ${CMAKE_INSTALL_DATADIR}/mender)
install(PROGRAMS fleet/camera-image DESTINATION ${fleet_share}/modules/v3
        COMPONENT fleet ${fleet_only_when_asked})
install(PROGRAMS fleet/mender-inventory-camera DESTINATION ${fleet_share}/inventory
        COMPONENT fleet ${fleet_only_when_asked})
install(PROGRAMS fleet/mender-device-identity DESTINATION ${fleet_share}/identity
        COMPONENT fleet ${fleet_only_when_asked})

if(UPDATE_INSTALL STREQUAL "camera")
    install(TARGETS update RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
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
    # The maker's tool that wraps an upgrade image into the update client's artifact.
    install(PROGRAMS fleet/camera-artifact-gen DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
    message(FATAL_ERROR "UPDATE_INSTALL is camera or host, not '${UPDATE_INSTALL}'")
endif()
