# Writes a table of every vtbl slot's method name in WebView2.h, so that what the host called and
# the stand-in lacks is reported by name. Run with -DHEADER=<WebView2.h> -DOUTPUT=<file.cpp>.
file(STRINGS ${HEADER} lines REGEX "typedef struct [A-Za-z0-9_]+Vtbl$|STDMETHODCALLTYPE \\*[A-Za-z0-9_]+")
set(body "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "typedef struct ([A-Za-z0-9_]+)Vtbl$")
    if(current)
      string(APPEND body "    }},\n")
    endif()
    set(current ${CMAKE_MATCH_1})
    string(APPEND body "    {\"${current}\", {")
  elseif(current AND line MATCHES "STDMETHODCALLTYPE \\*([A-Za-z0-9_]+)")
    string(APPEND body "\"${CMAKE_MATCH_1}\", ")
  endif()
endforeach()
if(current)
  string(APPEND body "    }},\n")
endif()
file(WRITE ${OUTPUT}.new "// Generated from WebView2.h by slot_names.cmake.
#include \"slot_names.hpp\"

#include <map>
#include <vector>

namespace standin {

std::string slot_name(const std::string& interface_name, std::size_t slot) {
    static const std::map<std::string, std::vector<const char*>> table = {
${body}    };
    const auto found = table.find(interface_name);
    if (found == table.end() || slot >= found->second.size()) return \"slot \" + std::to_string(slot);
    return found->second[slot];
}

}  // namespace standin
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
