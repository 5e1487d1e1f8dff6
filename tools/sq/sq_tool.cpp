// sq FILE.nut|FILE.cnut [ARG...]: runs a script with the base library, print going to standard
// output and the ARGs in the root table's array ARGS.
// sq -c -o OUT.cnut FILE.nut: compiles a script into a closure stream.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "squirrel.h"
#include "squirrel/sq_compiler.h"

namespace {

const char kUsage[] =
    "usage: sq FILE.nut|FILE.cnut [ARG...]  run a script (compiled or source); the root table's\n"
    "                                      array ARGS holds the ARGs as strings\n"
    "       sq -c -o OUT.cnut FILE.nut       compile a script into a closure stream\n"
    "       sq --help                        this text\n"
    "Options come before FILE; everything after it goes to the script.\n"
    "Exit status: 0 on success, 1 on a compile or runtime error (reported on standard error).\n";

std::string Utf8(const SQChar* s) { return s ? sys::Utf16ToUtf8(std::u16string_view(s)) : std::string(); }

void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string f(fmt);
  if (f == u"%s") {
    const SQChar* s = va_arg(args, const SQChar*);
    std::string out = Utf8(s);
    fwrite(out.data(), 1, out.size(), stdout);
  } else {
    std::string out = Utf8(fmt);
    fwrite(out.data(), 1, out.size(), stdout);
  }
  va_end(args);
}

void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  fprintf(stderr, "%s:%d:%d: error: %s\n", Utf8(source).c_str(), (int)line, (int)column, Utf8(desc).c_str());
}

SQInteger ErrorHandler(HSQUIRRELVM v) {
  const SQChar* msg = u"unknown";
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING) sq_getstring(v, 2, &msg);
  fprintf(stderr, "Error: %s\nCall stack:\n", Utf8(msg).c_str());
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
    fprintf(stderr, "  %s() %s line %d\n", si.funcname ? Utf8(si.funcname).c_str() : "unknown",
            si.source ? Utf8(si.source).c_str() : "unknown", (int)si.line);
  }
  return 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

struct MemReader {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};

SQInteger ReadMem(SQUserPointer up, SQUserPointer dst, SQInteger size) {
  MemReader* r = static_cast<MemReader*>(up);
  if (size < 0 || r->pos + (size_t)size > r->data->size()) return -1;
  memcpy(dst, r->data->data() + r->pos, (size_t)size);
  r->pos += (size_t)size;
  return size;
}

// Source text is UTF-8; a byte-order mark is not part of the script.
std::u16string SourceText(const std::vector<uint8_t>& bytes) {
  std::u16string text = sys::Utf8ToUtf16(std::string_view((const char*)bytes.data(), bytes.size()));
  if (!text.empty() && text[0] == u'\uFEFF') text.erase(0, 1);
  return text;
}

std::string BaseName(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

int Compile(const std::string& in, const std::string& out) {
  std::vector<uint8_t> src;
  if (!ReadFile(in, src)) {
    fprintf(stderr, "sq: cannot read %s\n", in.c_str());
    return 1;
  }
  std::u16string text = SourceText(src);
  std::vector<uint8_t> stream;
  sqc::CompileError err;
  if (!sqc::Compile(text, sys::Utf8ToUtf16(BaseName(in)), false, stream, err)) {
    fprintf(stderr, "%s:%d:%d: error: %s\n", BaseName(in).c_str(), err.line, err.column,
            sys::Utf16ToUtf8(err.message).c_str());
    return 1;
  }
  FILE* f = fopen(out.c_str(), "wb");
  if (!f || fwrite(stream.data(), 1, stream.size(), f) != stream.size()) {
    fprintf(stderr, "sq: cannot write %s\n", out.c_str());
    if (f) fclose(f);
    return 1;
  }
  fclose(f);
  return 0;
}

// The root table's ARGS: the arguments after the file name, as strings.
void SetArgs(HSQUIRRELVM v, const std::vector<std::string>& scriptArgs) {
  sq_pushroottable(v);
  sq_pushstring(v, u"ARGS", -1);
  sq_newarray(v, 0);
  for (const std::string& a : scriptArgs) {
    std::u16string s = sys::Utf8ToUtf16(a);
    sq_pushstring(v, s.c_str(), (SQInteger)s.size());
    sq_arrayappend(v, -2);
  }
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

int Run(const std::string& path, const std::vector<std::string>& scriptArgs) {
  std::vector<uint8_t> data;
  if (!ReadFile(path, data)) {
    fprintf(stderr, "sq: cannot read %s\n", path.c_str());
    return 1;
  }
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc);
  sq_setcompilererrorhandler(v, CompileError);
  sq_newclosure(v, ErrorHandler, 0);
  sq_seterrorhandler(v);
  SetArgs(v, scriptArgs);
  int rc = 0;
  bool compiled = data.size() >= 2 && data[0] == 0xFA && data[1] == 0xFA;
  SQRESULT r;
  if (compiled) {
    MemReader mr{&data};
    r = sq_readclosure(v, ReadMem, &mr);
  } else {
    std::u16string text = SourceText(data);
    std::u16string name = sys::Utf8ToUtf16(BaseName(path));
    r = sq_compilebuffer(v, text.data(), (SQInteger)text.size(), name.c_str(), SQTrue);
  }
  if (SQ_FAILED(r)) {
    if (compiled) {
      sq_getlasterror(v);
      const SQChar* e = u"unknown";
      sq_getstring(v, -1, &e);
      fprintf(stderr, "sq: %s: %s\n", path.c_str(), Utf8(e).c_str());
    }
    rc = 1;
  } else {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) rc = 1;
  }
  fflush(stdout);
  sq_close(v);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  // Options, then the file, then the script's own arguments.
  bool compile = false;
  std::string out;
  size_t i = 0;
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; i++) {
    if (args[i] == "-c") {
      compile = true;
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else {
      fputs(kUsage, stderr);
      return 1;
    }
  }
  if (i == args.size()) {
    fputs(kUsage, stderr);
    return 1;
  }
  const std::string file = args[i];
  std::vector<std::string> scriptArgs(args.begin() + (std::ptrdiff_t)i + 1, args.end());
  if (compile || !out.empty()) {
    if (!compile || out.empty() || !scriptArgs.empty()) {
      fputs(kUsage, stderr);
      return 1;
    }
    return Compile(file, out);
  }
  return Run(file, scriptArgs);
}
