// The program's dialog and menu resources and the look-ups that the
// graphics kit calls back when it loads a dialog, builds a field or grid,
// or opens its first window: the dialogs of the plot of predicted values
// (112, 113, 114, 116) with the column templates of their grids (115,
// 117), the program icon, and the menus, toolbars and tool tips that no
// window asks for.  Pure functions of constant tables.
//
// Check members answer sizes (or -1 for an unknown identifier); a load
// member writes only for an identifier its check member knows.  Text
// outputs are filled from their start and padded with blanks.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace ostrel {

void yyrcdialogcheck(int32_t dialog, int32_t& fields, int32_t& title_length);
void yyrcdialogload(int32_t dialog, int32_t& width, int32_t& height, int32_t& style, int32_t& zero1, int32_t& zero2,
                    int32_t& text_size, std::span<char> title);
// Ten words per field (identifier, kind, x, y, width, height, style, 0,
// extra flags, 0-based text offset or -1) and the NUL-terminated texts.
void yyrcfieldload(int32_t dialog, std::span<int32_t> records, std::span<char> texts);
int32_t yyrcfieldcheckbox(int32_t dialog, int32_t field);
int32_t yyrcfieldlength(int32_t dialog, int32_t field);
int32_t yyrcfieldshortcut(int32_t dialog, int32_t field);
void yyrcfieldmenucheck(int32_t dialog, int32_t field, int32_t& count, int32_t& text_length);
void yyrcfieldmenuload(int32_t dialog, int32_t field, int32_t& selection, std::span<int32_t> offsets,
                       std::span<char> texts);
void yyrcfieldgridcheck(int32_t dialog, int32_t field, int32_t& columns, int32_t& rows, int32_t& column_template,
                        int32_t& label_width, int32_t& label_length);
void yyrcfieldgridload(int32_t dialog, int32_t field, std::span<int32_t> offsets, std::span<char> texts);
void yyrcfieldrange(int32_t dialog, int32_t field, double& lower, double& upper);
int32_t yyrcfieldformatcheck(int32_t dialog, int32_t field);
void yyrcfieldformatload(int32_t dialog, int32_t field, std::span<char> format);
void yyrcfieldcolour(int32_t dialog, int32_t field, std::array<int32_t, 6>& colours);
void yyrcfieldtrackbar(int32_t dialog, int32_t field, std::array<int32_t, 6>& values);
void yyrcfieldprogressbar(int32_t dialog, int32_t field, std::array<int32_t, 3>& values);
void yyrcfieldtabcheck(int32_t dialog, int32_t field, int32_t& count, int32_t& text_length);
void yyrcfieldtabload(int32_t dialog, int32_t field, int32_t& a, int32_t& b, int32_t& c, std::span<char> text);
void yyrcfieldtreeview(int32_t dialog, int32_t field, int32_t& a, int32_t& b);
void yyrcmenucheck(int32_t menu, int32_t& items, int32_t& text_length);
// Six words per item (identifier, flags, next item, first submenu item,
// 0-based text offset, state) and the item texts.
void yyrcmenuload(int32_t menu, std::span<int32_t> items, std::span<char> texts);
int32_t yyrcaccelcheck(int32_t table);
void yyrcaccelload(int32_t table, int32_t& a, int32_t& b, int32_t& c);
void yyrchelpcheck(int32_t menu, int32_t& a, int32_t& b);
void yyrchelpload(int32_t menu, int32_t& a, int32_t& b, std::span<char> text);
void yyrcimagecheck(int32_t image, int32_t kind, int32_t& width, int32_t& height, int32_t& word5, int32_t& word6);
void yyrcimageload(int32_t image, int32_t kind, const unsigned char*& bytes);
void yyrctoolbarcheck(int32_t toolbar, int32_t& buttons, int32_t& width, int32_t& height);
void yyrctoolbarload(int32_t toolbar, std::span<int32_t> buttons);
int32_t yyrcstringcheck(int32_t text);
void yyrcstringload(int32_t text, std::span<char> out);

// Check-box wrappers between the program's logicals (true -1, false 0,
// tested by the lowest bit) and the kit's states of the current dialog.
void oswdialoggetcheckbox(int32_t field, int32_t& value);
void oswdialogputcheckbox(int32_t field, int32_t value);

// Hands the dialog look-ups to the kit (before its first dialog).
void register_resources();

}  // namespace ostrel
