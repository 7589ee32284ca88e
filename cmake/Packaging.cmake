# What `cmake --install` puts where besides the two programs, and the Debian package.
#
# `cmake --build build --target package` installs everything below into a staging folder
# under /usr and lets CPack's DEB generator write velmarin_<version>_<arch>.deb into the
# build folder. The package's Depends come from dpkg-shlibdeps over the installed
# programs, so they follow whatever libraries the programs link.
include(GNUInstallDirs)

set(VELMARIN_HOMEPAGE "https://quernfold.example/velmarin/" CACHE STRING
    "Where Velmarin is published; the package and its software-centre entry link to it")
set(VELMARIN_SCREENSHOT_URL "${VELMARIN_HOMEPAGE}main-window.png" CACHE STRING
    "Web address of docs/main-window.png once published (software centres show it)")
set(VELMARIN_MAINTAINER "The Velmarin developers <velmarin@quernfold.example>")

set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_dir})

# The release's version and date come from the newest changelog entry. A version raised in
# project() without a changelog entry would give a package whose changelog names another
# release.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^velmarin \\(([^)]+)\\)" _ "${_changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog starts with version '${CMAKE_MATCH_1}', the project is "
                  "${PROJECT_VERSION}: add a changelog entry for this release")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) " _ "${_changelog_trailer}")
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_2}" _month)
math(EXPR _month "${_month} + 1")
set(_day ${CMAKE_MATCH_1})
string(LENGTH "${_day}" _day_digits)
if(_day_digits EQUAL 1)
  set(_day "0${_day}")
endif()
if(_month LESS 10)
  set(_month "0${_month}")
endif()
set(VELMARIN_RELEASE_DATE "${CMAKE_MATCH_3}-${_month}-${_day}")

# Manual pages and the changelog are installed compressed with gzip -9n: smallest, and no
# file name or time stamp in the header, so the package's bytes do not depend on when it
# was built.
find_program(VELMARIN_GZIP gzip REQUIRED)
set(_gzipped)
function(velmarin_gzip_copy source copy)
  get_filename_component(name ${copy} NAME)
  get_filename_component(dir ${copy} DIRECTORY)
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${VELMARIN_GZIP} -9nkf ${name}
                     WORKING_DIRECTORY ${dir}
                     DEPENDS ${copy} ${source}
                     COMMENT "Compressing ${name}"
                     VERBATIM)
  set(_gzipped ${_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()

set(_man_pages)
if(TARGET velmarin-cli)
  list(APPEND _man_pages velmarin-cli)
endif()
if(TARGET velmarin)
  list(APPEND _man_pages velmarin)
endif()
foreach(page IN LISTS _man_pages)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${_pkg_dir}/man/${page}.1 @ONLY)
  velmarin_gzip_copy(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${_pkg_dir}/man/${page}.1)
  install(FILES ${_pkg_dir}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${_pkg_dir}/doc/changelog COPYONLY)
velmarin_gzip_copy(${CMAKE_SOURCE_DIR}/packaging/changelog ${_pkg_dir}/doc/changelog)
add_custom_target(velmarin_compressed_docs ALL DEPENDS ${_gzipped})

# Debian's documentation folder: the licence in machine-readable form and the changelog of
# this native package (changelog.gz, as lintian expects when there is no Debian revision).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_pkg_dir}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmarin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmarin)

# The window in the desktop's menu and software centre.
if(TARGET velmarin)
  install(FILES ${CMAKE_SOURCE_DIR}/res/velmarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # "Resize photos with Velmarin" in the file managers' context menus: Dolphin's service
  # menu, Nemo's action, and a Nautilus script each user links into their own scripts.
  install(FILES ${CMAKE_SOURCE_DIR}/res/velmarin-resize.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
  install(FILES ${CMAKE_SOURCE_DIR}/res/velmarin-resize.nemo_action DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/res/nautilus-resize-with-velmarin.sh
          DESTINATION ${CMAKE_INSTALL_DATADIR}/velmarin/nautilus-scripts RENAME resize-with-velmarin)
  foreach(size 16 32 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/res/velmarin-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME velmarin.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/res/velmarin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  configure_file(${CMAKE_SOURCE_DIR}/res/velmarin.metainfo.xml.in
                 ${_pkg_dir}/org.quernfold.velmarin.metainfo.xml @ONLY)
  install(FILES ${_pkg_dir}/org.quernfold.velmarin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The programs as a Debian package wants them: the dynamic linker resolves every symbol at
# start, so the relocation table can be made read-only (bind now), and a stripped install
# drops the compiler's .comment section too, as Debian's own stripping does.
foreach(program velmarin velmarin-cli)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE LINKER:-z,relro,-z,now)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endif()
endforeach()

# Completion of velmarin-cli's subcommands, options and arguments in bash.
set(_completion ${CMAKE_SOURCE_DIR}/completion/velmarin-cli.bash)
if(TARGET velmarin-cli AND EXISTS ${_completion})
  install(FILES ${_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME velmarin-cli)
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmarin)
set(CPACK_PACKAGE_VENDOR "The Velmarin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELMARIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch photo resizer with thumbnails")
# CPack puts the summary on the first line and this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmarin resizes, in one batch, every JPEG, PNG and BMP photo lying in a
folder: each photo gets a copy scaled by a percentage under the same name
and format in an output folder, and a BMP thumbnail in a thumbnail folder.
.
The package holds the Qt desktop window (velmarin) and the command line
(velmarin-cli). The command line also sizes copies in pixels, walks folder
trees, writes other formats, reports in JSON, splits a collection over many
machines, and converts and inspects single images in BMP, GIF, JPEG, PNG,
TIFF, TGA, PCX and ICO.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMARIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMARIN_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the package is built here; a source archive would be `git archive`.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
