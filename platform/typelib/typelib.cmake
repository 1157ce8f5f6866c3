# Included from platform/CMakeLists.txt after the parts are declared: the IDL
# compiler, the standard OLE library built into the runtime, and what the
# type-library and activation tests need (a test IDL and a test server).
set(typelib_dir ${CMAKE_CURRENT_LIST_DIR})
add_subdirectory(${typelib_dir}/idlc ${CMAKE_CURRENT_BINARY_DIR}/typelib/idlc)

# The standard OLE library (stdole2): its description and registration live
# in resources/ beside the system's own library; the runtime carries the
# compiled library, so LoadTypeLib finds it without any file.
vantrel_idl(stdole2 ${PROJECT_SOURCE_DIR}/resources/stdole2.idl EMBED vantrel::typelib::kStandardOleTypeLib)
target_sources(platform-typelib PRIVATE ${PROJECT_BINARY_DIR}/generated/stdole2_typelib.cpp)
add_dependencies(platform-typelib vantrel-idl-stdole2)

# Test material.
vantrel_idl(TypelibTest ${typelib_dir}/testdata/TypelibTest.idl IMPORTS stdole2)
if(TARGET platform-typelib-tests)
  add_dependencies(platform-typelib-tests vantrel-idl-TypelibTest)
  target_compile_definitions(platform-typelib-tests
                             PRIVATE VANTREL_TYPELIB_TEST_TLB="${PROJECT_BINARY_DIR}/generated/TypelibTest.tlb")
endif()

add_library(vantrel-test-component SHARED ${typelib_dir}/testdata/test_component.cpp)
target_link_libraries(vantrel-test-component PRIVATE vantrel-options)
# Unique symbols would pin the library in memory; the tests unload it.
target_compile_options(vantrel-test-component PRIVATE -fno-gnu-unique)
set_target_properties(vantrel-test-component PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testdata)
if(TARGET platform-activation-tests)
  add_dependencies(platform-activation-tests vantrel-test-component)
  target_compile_definitions(platform-activation-tests
                             PRIVATE VANTREL_TEST_COMPONENT="$<TARGET_FILE:vantrel-test-component>")
endif()

# VantrelLib compiled by us and by Wine's widl (testdata/README.md): the
# compatibility test compares the two member for member.
if(TARGET platform-typelib-tests)
  add_dependencies(platform-typelib-tests vantrel-idl-VantrelLib)
  target_compile_definitions(platform-typelib-tests
                             PRIVATE VANTREL_VANTRELLIB_TLB="${PROJECT_BINARY_DIR}/generated/VantrelLib.tlb"
                                     VANTREL_WIDL_VANTRELLIB_TLB="${typelib_dir}/testdata/VantrelLib.widl.tlb")
endif()
