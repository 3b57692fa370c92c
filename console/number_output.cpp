#include "console/number_output.h"
#include <cstdio>
namespace idm::console {
std::string format_number(float v){char b[32];std::snprintf(b,32,"% g",v);return b;}
UsingText format_using(std::string_view t, float v){char b[32];std::snprintf(b,32,"%4.2f",v);return {std::string(t.substr(0,19))+b+" ",false};}
void write_number(TextScreen& s, float v){auto t=format_number(v)+" ";s.fit_to_line((int)t.size());for(char c:t)s.put_char((unsigned char)c);s.present();}
void write_using_line(TextScreen& s, Frame&, std::string_view t, float v){for(char c:format_using(t,v).text)s.put_char((unsigned char)c);s.end_line();s.present();}
}
