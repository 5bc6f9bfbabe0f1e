// Writes a DLGTEMPLATEEX in memory, for tests, benches and programs that
// make a dialog without a resource (DialogBoxIndirectParamW,
// CreateDialogIndirectParamW). Header only.
//
//   QvDialogBuilder b(u"Test", 0, 0, 200, 100);       // dialog units
//   b.Add(QvDialogBuilder::kButton, IDOK, 10, 80, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
//   DialogBoxIndirectParamW(nullptr, b.Template(), owner, proc, 0);
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "user/winuser.h"

class QvDialogBuilder {
 public:
  // The predefined classes by their atoms.
  enum Atom : WORD { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84, kComboBox = 0x85 };

  QvDialogBuilder(const std::u16string& title, short x, short y, short cx, short cy,
                  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                  const std::u16string& face = u"MS Shell Dlg", WORD pointSize = 8, DWORD exStyle = 0)
      : title_(title), face_(face), style_(style), exStyle_(exStyle), pointSize_(pointSize), x_(x), y_(y), cx_(cx),
        cy_(cy) {}

  // A control of a predefined class (WS_CHILD | WS_VISIBLE are added).
  QvDialogBuilder& Add(Atom cls, DWORD id, short x, short y, short cx, short cy, DWORD style,
                       const std::u16string& text = u"", DWORD exStyle = 0) {
    items_.push_back(Item{id, x, y, cx, cy, static_cast<DWORD>(style | WS_CHILD | WS_VISIBLE), exStyle, cls, u"", text});
    return *this;
  }
  // A control of a class by name.
  QvDialogBuilder& Add(const std::u16string& cls, DWORD id, short x, short y, short cx, short cy, DWORD style,
                       const std::u16string& text = u"", DWORD exStyle = 0) {
    items_.push_back(Item{id, x, y, cx, cy, static_cast<DWORD>(style | WS_CHILD | WS_VISIBLE), exStyle, 0, cls, text});
    return *this;
  }
  // The dialog's own class (instead of the dialog class).
  QvDialogBuilder& Class(const std::u16string& cls) {
    class_ = cls;
    return *this;
  }

  // The template bytes (valid until the builder changes).
  LPCDLGTEMPLATEW Template() {
    Build();
    return reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data());
  }
  const std::vector<uint8_t>& Bytes() {
    Build();
    return bytes_;
  }

 private:
  struct Item {
    DWORD id;
    short x, y, cx, cy;
    DWORD style, exStyle;
    WORD atom;
    std::u16string cls, text;
  };
  void Word(WORD w) { bytes_.insert(bytes_.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 2); }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d & 0xFFFF));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void Build() {
    bytes_.clear();
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help id
    Dword(exStyle_);
    Dword(style_);
    Word(static_cast<WORD>(items_.size()));
    Word(static_cast<WORD>(x_));
    Word(static_cast<WORD>(y_));
    Word(static_cast<WORD>(cx_));
    Word(static_cast<WORD>(cy_));
    Word(0);  // no menu
    Text(class_);
    Text(title_);
    if (style_ & DS_SETFONT) {
      Word(pointSize_);
      Word(FW_NORMAL);
      bytes_.push_back(0);  // italic
      bytes_.push_back(1);  // DEFAULT_CHARSET
      Text(face_);
    }
    for (const Item& it : items_) {
      Align();
      Dword(0);
      Dword(it.exStyle);
      Dword(it.style);
      Word(static_cast<WORD>(it.x));
      Word(static_cast<WORD>(it.y));
      Word(static_cast<WORD>(it.cx));
      Word(static_cast<WORD>(it.cy));
      Dword(it.id);
      if (it.atom) {
        Word(0xFFFF);
        Word(it.atom);
      } else {
        Text(it.cls);
      }
      Text(it.text);
      Word(0);  // no creation data
    }
  }

  std::u16string title_, face_, class_;
  DWORD style_, exStyle_;
  WORD pointSize_;
  short x_, y_, cx_, cy_;
  std::vector<Item> items_;
  std::vector<uint8_t> bytes_;
};
