# Where `cmake --install` puts things, relative to the prefix, and the
# relative paths by which the installed files find each other ($ORIGIN).
include(GNUInstallDirs)
set(VANTREL_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Folder under the prefix that receives the vantrel Python module")
set(VANTREL_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/vantrel")
set(VANTREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel")
set(VANTREL_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/vantrel")

file(RELATIVE_PATH VANTREL_BIN_TO_LIBDIR "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH VANTREL_PYTHON_TO_LIBDIR "/prefix/${VANTREL_INSTALL_PYTHONDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
