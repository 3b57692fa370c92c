#pragma once
#include <string>
#include <string_view>
#include "console/frame.h"
#include "console/text_screen.h"
namespace idm::console {
std::string format_number(float value);
struct UsingText { std::string text; bool error; };
UsingText format_using(std::string_view tmpl, float value);
void write_number(TextScreen& screen, float value);
void write_using_line(TextScreen& screen, Frame& frame, std::string_view tmpl, float value);
}
