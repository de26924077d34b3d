# cmake -DPROGRAM=file -DREADELF=readelf -P check_static.cmake
# Fails when the stripped framework program is not fully static (a program
# interpreter, a dynamic section or any dynamic symbol would tie it to the
# glibc of the build machine) or has outgrown its size budget: every package
# carries a copy.
set(size_budget 6291456) # 6 MiB

execute_process(COMMAND ${READELF} --program-headers --dynamic --dyn-syms --wide ${PROGRAM}
                OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_static: cannot read ${PROGRAM}")
endif()
foreach(sign IN ITEMS " INTERP " " DYNAMIC " "(NEEDED)" "Symbol table '.dynsym'")
  string(FIND "${headers}" "${sign}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "check_static: ${PROGRAM} is not fully static (readelf shows '${sign}')")
  endif()
endforeach()
string(FIND "${headers}" "There is no dynamic section in this file." at)
if(at EQUAL -1)
  message(FATAL_ERROR "check_static: ${PROGRAM} has a dynamic section")
endif()

file(SIZE ${PROGRAM} size)
if(size GREATER_EQUAL size_budget)
  message(FATAL_ERROR "check_static: ${PROGRAM} is ${size} bytes, the budget is ${size_budget}")
endif()
