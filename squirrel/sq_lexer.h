// The script lexer: UTF-16 source text in, tokens with their values and positions out.
//
// Positions follow the compiler's reporting rules, which error messages depend on: the line and
// column are those of the character after the current token (the lexer reads one ahead); the
// first line counts columns from 0, later lines from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqc {

// Tokens above 255; single characters stand for themselves. 0 is the end of the text.
enum Token : int {
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL,
  TK_INTEGER,
  TK_FLOAT,
  TK_DELEGATE,
  TK_DELETE,
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_SWITCH,
  TK_ARROW,
  TK_AND,
  TK_OR,
  TK_IF,
  TK_ELSE,
  TK_WHILE,
  TK_BREAK,
  TK_FOR,
  TK_DO,
  TK_NULL,
  TK_FOREACH,
  TK_IN,
  TK_NEWSLOT,
  TK_MODULO,
  TK_LOCAL,
  TK_CLONE,
  TK_FUNCTION,
  TK_RETURN,
  TK_TYPEOF,
  TK_UMINUS,
  TK_PLUSEQ,
  TK_MINUSEQ,
  TK_CONTINUE,
  TK_YIELD,
  TK_TRY,
  TK_CATCH,
  TK_THROW,
  TK_SHIFTL,
  TK_SHIFTR,
  TK_RESUME,
  TK_DOUBLE_COLON,
  TK_CASE,
  TK_DEFAULT,
  TK_THIS,
  TK_PLUSPLUS,
  TK_MINUSMINUS,
  TK_PARENT,
  TK_USHIFTR,
  TK_CLASS,
  TK_EXTENDS,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_VARPARAMS,
  TK_VARGC,
  TK_VARGV,
  TK_TRUE,
  TK_FALSE,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_ATTR_OPEN,
  TK_ATTR_CLOSE,
  TK_STATIC,
  TK_ENUM,
  TK_CONST,
};

// Thrown by the lexer and the compiler; the compiler adds the lexer's position when it reports.
struct SyntaxError {
  std::u16string message;
};

class Lexer {
 public:
  explicit Lexer(std::u16string_view source);

  // Reads the next token and returns it (0 at the end of the text). Throws SyntaxError.
  int Lex();

  // The keyword spelling of a keyword token, or nullptr.
  static const char16_t* KeywordName(int token);

  // Value of the last TK_IDENTIFIER or TK_STRING_LITERAL (strings may hold NUL characters).
  std::u16string svalue;
  int32_t nvalue = 0;  // TK_INTEGER, wrapped to 32 bits
  float fvalue = 0;    // TK_FLOAT

  int prevtoken = -1;  // the token before the current one, or '\n' when a line break came between
  int curtoken = -1;  // the current token, or '\n' once a line break follows it
  int currentline = 1;
  int currentcolumn = 0;
  int lasttokenline = 1;  // the line the lexer was on when it began the current token

 private:
  void Next();
  [[noreturn]] void Error(const char16_t* message);
  int Return(int token);
  void LexBlockComment();
  int ReadString(char16_t delimiter, bool verbatim);
  int ReadNumber();
  int ReadId();

  std::u16string_view source_;
  size_t pos_ = 0;
  char16_t cur_ = 0;  // the character ahead; 0 at the end of the text
};

}  // namespace sqc
