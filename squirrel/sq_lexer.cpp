// The script lexer: keywords, operators, numbers, strings and comments.
#include "squirrel/sq_lexer.h"

#include <locale.h>

#include <cstdlib>
#include <string>

namespace sqc {

namespace {

struct Keyword {
  const char16_t* name;
  int token;
};

constexpr Keyword kKeywords[] = {
    {u"while", TK_WHILE},
    {u"do", TK_DO},
    {u"if", TK_IF},
    {u"else", TK_ELSE},
    {u"break", TK_BREAK},
    {u"continue", TK_CONTINUE},
    {u"return", TK_RETURN},
    {u"null", TK_NULL},
    {u"function", TK_FUNCTION},
    {u"local", TK_LOCAL},
    {u"for", TK_FOR},
    {u"foreach", TK_FOREACH},
    {u"in", TK_IN},
    {u"typeof", TK_TYPEOF},
    {u"delegate", TK_DELEGATE},
    {u"delete", TK_DELETE},
    {u"try", TK_TRY},
    {u"catch", TK_CATCH},
    {u"throw", TK_THROW},
    {u"clone", TK_CLONE},
    {u"yield", TK_YIELD},
    {u"resume", TK_RESUME},
    {u"switch", TK_SWITCH},
    {u"case", TK_CASE},
    {u"default", TK_DEFAULT},
    {u"this", TK_THIS},
    {u"parent", TK_PARENT},
    {u"class", TK_CLASS},
    {u"extends", TK_EXTENDS},
    {u"constructor", TK_CONSTRUCTOR},
    {u"instanceof", TK_INSTANCEOF},
    {u"vargc", TK_VARGC},
    {u"vargv", TK_VARGV},
    {u"true", TK_TRUE},
    {u"false", TK_FALSE},
    {u"static", TK_STATIC},
    {u"enum", TK_ENUM},
    {u"const", TK_CONST},
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Letters as the Windows wide character classification sees them: ASCII and
// the letter blocks of Latin, Greek, Cyrillic, kana, CJK, Hangul and the full-width forms, so
// identifiers written in them lex as identifiers.
bool IsAlpha(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x370 && c <= 0x52F) || (c >= 0x3005 && c <= 0x3007) ||
         (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) ||
         (c >= 0x30A1 && c <= 0x30FF && c != 0x30FB) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsExponent(char16_t c) { return c == u'e' || c == u'E'; }

}  // namespace

Lexer::Lexer(std::u16string_view source) : source_(source) { Next(); }

const char16_t* Lexer::KeywordName(int token) {
  for (const Keyword& k : kKeywords) {
    if (k.token == token) return k.name;
  }
  return nullptr;
}

// A NUL character ends the text, as the end of the stream does.
void Lexer::Next() { cur_ = pos_ < source_.size() ? source_[pos_++] : 0; }

void Lexer::Error(const char16_t* message) { throw SyntaxError{message}; }

int Lexer::Return(int token) {
  prevtoken = curtoken;
  curtoken = token;
  return token;
}

void Lexer::LexBlockComment() {
  for (;;) {
    switch (cur_) {
      case u'*':
        Next(); ++currentcolumn;
        if (cur_ == u'/') {
          Next(); ++currentcolumn;
          return;
        }
        continue;
      case u'\n':
        ++currentline;
        Next(); ++currentcolumn;
        continue;
      case 0:
        Error(u"missing \"*/\" in comment");
      default:
        Next(); ++currentcolumn;
    }
  }
}

int Lexer::Lex() {
  lasttokenline = currentline;
  while (cur_ != 0) {
    switch (cur_) {
      case u'\t': case u'\r': case u' ':
        Next(); ++currentcolumn;
        continue;
      case u'\n':
        ++currentline;
        prevtoken = curtoken;
        curtoken = u'\n';
        Next();
        currentcolumn = 1;
        continue;
      case u'/':
        Next(); ++currentcolumn;
        switch (cur_) {
          case u'*':
            Next(); ++currentcolumn;
            LexBlockComment();
            continue;
          case u'/':
            do {
              Next(); ++currentcolumn;
            } while (cur_ != u'\n' && cur_ != 0);
            continue;
          case u'=':
            Next(); ++currentcolumn;
            return Return(TK_DIVEQ);
          case u'>':
            Next(); ++currentcolumn;
            return Return(TK_ATTR_CLOSE);
          default:
            return Return(u'/');
        }
      case u'=':
        Next(); ++currentcolumn;
        if (cur_ != u'=') return Return(u'=');
        Next(); ++currentcolumn;
        return Return(TK_EQ);
      case u'<':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_LE); }
        if (cur_ == u'-') { Next(); ++currentcolumn; return Return(TK_NEWSLOT); }
        if (cur_ == u'<') { Next(); ++currentcolumn; return Return(TK_SHIFTL); }
        if (cur_ == u'/') { Next(); ++currentcolumn; return Return(TK_ATTR_OPEN); }
        return Return(u'<');
      case u'>':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_GE); }
        if (cur_ == u'>') {
          Next(); ++currentcolumn;
          if (cur_ == u'>') { Next(); ++currentcolumn; return Return(TK_USHIFTR); }
          return Return(TK_SHIFTR);
        }
        return Return(u'>');
      case u'!':
        Next(); ++currentcolumn;
        if (cur_ != u'=') return Return(u'!');
        Next(); ++currentcolumn;
        return Return(TK_NE);
      case u'@':
        Next(); ++currentcolumn;
        if (cur_ != u'"') Error(u"string expected");
        return Return(ReadString(u'"', true));
      case u'"': case u'\'':
        return Return(ReadString(cur_, false));
      case u'{': case u'}': case u'(': case u')': case u'[': case u']':
      case u';': case u',': case u'?': case u'^': case u'~': {
        int token = cur_;
        Next(); ++currentcolumn;
        return Return(token);
      }
      case u'.':
        Next(); ++currentcolumn;
        if (cur_ != u'.') return Return(u'.');
        Next(); ++currentcolumn;
        if (cur_ != u'.') Error(u"invalid token '..'");
        Next(); ++currentcolumn;
        return Return(TK_VARPARAMS);
      case u'&':
        Next(); ++currentcolumn;
        if (cur_ != u'&') return Return(u'&');
        Next(); ++currentcolumn;
        return Return(TK_AND);
      case u'|':
        Next(); ++currentcolumn;
        if (cur_ != u'|') return Return(u'|');
        Next(); ++currentcolumn;
        return Return(TK_OR);
      case u':':
        Next(); ++currentcolumn;
        if (cur_ != u':') return Return(u':');
        Next(); ++currentcolumn;
        return Return(TK_DOUBLE_COLON);
      case u'*':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_MULEQ); }
        return Return(u'*');
      case u'%':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_MODEQ); }
        return Return(u'%');
      case u'-':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_MINUSEQ); }
        if (cur_ == u'-') { Next(); ++currentcolumn; return Return(TK_MINUSMINUS); }
        return Return(u'-');
      case u'+':
        Next(); ++currentcolumn;
        if (cur_ == u'=') { Next(); ++currentcolumn; return Return(TK_PLUSEQ); }
        if (cur_ == u'+') { Next(); ++currentcolumn; return Return(TK_PLUSPLUS); }
        return Return(u'+');
      default: {
        if (IsDigit(cur_)) return Return(ReadNumber());
        if (IsAlpha(cur_) || cur_ == u'_') return Return(ReadId());
        int c = cur_;
        if (IsControl(cur_)) Error(u"unexpected character(control)");
        Next(); ++currentcolumn;
        return Return(c);
      }
    }
  }
  return 0;
}

int Lexer::ReadString(char16_t delimiter, bool verbatim) {
  std::u16string text;
  Next(); ++currentcolumn;
  if (cur_ == 0) Error(u"error parsing the string");
  for (;;) {
    while (cur_ != delimiter) {
      switch (cur_) {
        case 0:
          Error(u"unfinished string");
        case u'\n':
          if (!verbatim) Error(u"newline in a constant");
          text += cur_;
          Next(); ++currentcolumn;
          ++currentline;
          break;
        case u'\\':
          if (verbatim) {
            text += u'\\';
            Next(); ++currentcolumn;
            break;
          }
          Next(); ++currentcolumn;
          switch (cur_) {
            case u'x': {
              Next(); ++currentcolumn;
              if (!IsHexDigit(cur_)) Error(u"hexadecimal number expected");
              unsigned value = 0;
              for (int n = 0; n < 4 && IsHexDigit(cur_); ++n) {
                value = value * 16 + (IsDigit(cur_) ? cur_ - u'0' : (cur_ | 0x20) - u'a' + 10);
                Next(); ++currentcolumn;
              }
              text += static_cast<char16_t>(value);
              break;
            }
            case u't': text += u'\t'; Next(); ++currentcolumn; break;
            case u'a': text += u'\a'; Next(); ++currentcolumn; break;
            case u'b': text += u'\b'; Next(); ++currentcolumn; break;
            case u'n': text += u'\n'; Next(); ++currentcolumn; break;
            case u'r': text += u'\r'; Next(); ++currentcolumn; break;
            case u'v': text += u'\v'; Next(); ++currentcolumn; break;
            case u'f': text += u'\f'; Next(); ++currentcolumn; break;
            case u'0': text += u'\0'; Next(); ++currentcolumn; break;
            case u'\\': text += u'\\'; Next(); ++currentcolumn; break;
            case u'"': text += u'"'; Next(); ++currentcolumn; break;
            case u'\'': text += u'\''; Next(); ++currentcolumn; break;
            default:
              Error(u"unrecognised escaper char");
          }
          break;
        default:
          text += cur_;
          Next(); ++currentcolumn;
      }
    }
    Next(); ++currentcolumn;
    if (verbatim && cur_ == u'"') {  // "" inside a verbatim string stands for one quote
      text += cur_;
      Next(); ++currentcolumn;
    } else {
      break;
    }
  }
  if (delimiter == u'\'') {
    if (text.empty()) Error(u"empty constant");
    if (text.size() > 1) Error(u"constant too long");
    nvalue = text[0];
    return TK_INTEGER;
  }
  svalue = std::move(text);
  return TK_STRING_LITERAL;
}

int Lexer::ReadNumber() {
  enum { kInt, kFloat, kHex, kScientific } type = kInt;
  char16_t first = cur_;
  std::string text;  // the digits, ASCII only
  Next(); ++currentcolumn;
  if (first == u'0' && (cur_ == u'x' || cur_ == u'X')) {
    Next(); ++currentcolumn;
    type = kHex;
    while (IsHexDigit(cur_)) {
      text += static_cast<char>(cur_);
      Next(); ++currentcolumn;
    }
    if (text.size() > 8) Error(u"too many digits for an Hex number");
  } else {
    text += static_cast<char>(first);
    while (cur_ == u'.' || IsDigit(cur_) || IsExponent(cur_)) {
      if (cur_ == u'.' || IsExponent(cur_)) type = kFloat;
      if (IsExponent(cur_)) {
        type = kScientific;
        text += static_cast<char>(cur_);
        Next(); ++currentcolumn;
        if (cur_ == u'+' || cur_ == u'-') {
          text += static_cast<char>(cur_);
          Next(); ++currentcolumn;
        }
        if (!IsDigit(cur_)) Error(u"exponent expected");
      }
      text += static_cast<char>(cur_);
      Next(); ++currentcolumn;
    }
  }
  switch (type) {
    case kFloat:
    case kScientific: {
      // Read as a double, as the C library reads it in the "C" locale, then narrowed to float.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      double d = strtod_l(text.c_str(), nullptr, c_locale);
      fvalue = static_cast<float>(d);
      return TK_FLOAT;
    }
    case kInt: {
      uint32_t v = 0;
      for (char c : text) v = v * 10 + static_cast<uint32_t>(c - '0');
      nvalue = static_cast<int32_t>(v);
      return TK_INTEGER;
    }
    case kHex: {
      uint32_t v = 0;
      for (char c : text) v = v * 16 + static_cast<uint32_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      nvalue = static_cast<int32_t>(v);
      return TK_INTEGER;
    }
  }
  return 0;
}

int Lexer::ReadId() {
  std::u16string text;
  do {
    text += cur_;
    Next(); ++currentcolumn;
  } while (IsAlpha(cur_) || IsDigit(cur_) || cur_ == u'_');
  for (const Keyword& k : kKeywords) {
    if (text == k.name) {
      if (k.token == TK_CONSTRUCTOR) svalue = text;  // `constructor` also serves as a name
      return k.token;
    }
  }
  svalue = std::move(text);
  return TK_IDENTIFIER;
}

}  // namespace sqc
