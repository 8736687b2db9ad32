# Product code never throws: it builds without exceptions or RTTI-dependent casts.
function(vantrel_product_target target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One test executable per *_test.cpp in DIR, every case in its own process. The executables
# named in NULL_ON_EXHAUSTION (file names without extension) ask memory that cannot exist; under
# AddressSanitizer their allocator must then answer null instead of aborting.
function(vantrel_add_test_dir dir label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;NULL_ON_EXHAUSTION" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE vantrel_test_main ${ARG_LIBS})
    set(extra_properties "")
    if(name IN_LIST ARG_NULL_ON_EXHAUSTION)
      set(extra_properties ENVIRONMENT_MODIFICATION
          "ASAN_OPTIONS=string_append::allocator_may_return_null=1")
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
  endforeach()
endfunction()
