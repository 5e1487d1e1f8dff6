// The instruction set, in opcode order: one line each (name, operands, effect).
// T = stack slot arg0 of the frame; S(n) = slot n; lit[n] = literal n. 0xFF in a slot operand
// means "none". Order matters: the numbers are stored in compiled closures. Keep in order.
#pragma once

#include <cstdint>

#define SQ_OPCODES(X)                                                                   \
  X(LINE)          /* 00 a1 line; only calls the debug hook                         */ \
  X(LOAD)          /* 01 T = lit[a1]                                                */ \
  X(LOADINT)       /* 02 T = a1                                                     */ \
  X(LOADFLOAT)     /* 03 T = float with the bits of a1                              */ \
  X(DLOAD)         /* 04 T = lit[a1]; S(a2) = lit[a3]                               */ \
  X(TAILCALL)      /* 05 as CALL, reusing the frame                                 */ \
  X(CALL)          /* 06 T = call S(a1), base offset a2, a3 args including this     */ \
  X(PREPCALL)      /* 07 T = S(a2)[S(a1)]; S(a3) = this                             */ \
  X(PREPCALLK)     /* 08 T = S(a2)[lit[a1]]; S(a3) = this                           */ \
  X(GETK)          /* 09 T = S(a2)[lit[a1]]                                         */ \
  X(MOVE)          /* 0A T = S(a1)                                                  */ \
  X(NEWSLOT)       /* 0B S(a1)[S(a2)] <- S(a3); T = S(a3) when a0 != a3             */ \
  X(DELETE)        /* 0C T = delete S(a1)[S(a2)]                                    */ \
  X(SET)           /* 0D S(a1)[S(a2)] = S(a3), existing slot; T = S(a3)             */ \
  X(GET)           /* 0E T = S(a1)[S(a2)]                                           */ \
  X(EQ)            /* 0F T = S(a2) == (a3 ? lit[a1] : S(a1))                        */ \
  X(NE)            /* 10 T = S(a2) != (a3 ? lit[a1] : S(a1))                        */ \
  X(ARITH)         /* 11 T = S(a2) op S(a1); a3 is '+' '-' '*' '/' '%'              */ \
  X(BITW)          /* 12 T = S(a2) op S(a1); a3 0 &, 2 |, 3 ^, 4 <<, 5 >>, 6 >>>    */ \
  X(RETURN)        /* 13 return S(a1), or null when a0 is 0xFF                      */ \
  X(LOADNULLS)     /* 14 a1 nulls from T                                            */ \
  X(LOADROOTTABLE) /* 15 T = root table                                             */ \
  X(LOADBOOL)      /* 16 T = a1 != 0                                                */ \
  X(DMOVE)         /* 17 S(a0) = S(a1); S(a2) = S(a3)                               */ \
  X(JMP)           /* 18 ip += a1                                                   */ \
  X(JNZ)           /* 19 if S(a0) true: ip += a1                                    */ \
  X(JZ)            /* 1A if S(a0) false: ip += a1                                   */ \
  X(LOADFREEVAR)   /* 1B T = outer[a1]                                              */ \
  X(VARGC)         /* 1C T = number of varargs                                      */ \
  X(GETVARGV)      /* 1D T = vargv[S(a1)]                                           */ \
  X(NEWTABLE)      /* 1E T = {} with size hint a1                                   */ \
  X(NEWARRAY)      /* 1F T = [] reserving a1                                        */ \
  X(APPENDARRAY)   /* 20 S(a0).append(a3 ? lit[a1] : S(a1))                         */ \
  X(GETPARENT)     /* 21 T = parent of S(a1)                                        */ \
  X(COMPARITH)     /* 22 S(a1>>16)[S(a2)] op= S(a1&0xFFFF); a3 operator             */ \
  X(COMPARITHL)    /* 23 T = S(a1) op= S(a2); a3 operator                           */ \
  X(INC)           /* 24 T = ++S(a1)[S(a2)] by signed a3                            */ \
  X(INCL)          /* 25 T = ++S(a1) by signed a3                                   */ \
  X(PINC)          /* 26 T = S(a1)[S(a2)]++ by signed a3                            */ \
  X(PINCL)         /* 27 T = S(a1)++ by signed a3                                   */ \
  X(CMP)           /* 28 T = S(a2) cmp S(a1); a3 0 >, 2 >=, 3 <, 4 <=               */ \
  X(EXISTS)        /* 29 T = S(a2) in S(a1)                                         */ \
  X(INSTANCEOF)    /* 2A T = S(a2) instanceof S(a1)                                 */ \
  X(AND)           /* 2B if S(a2) false: T = S(a2), ip += a1                        */ \
  X(OR)            /* 2C if S(a2) true: T = S(a2), ip += a1                         */ \
  X(NEG)           /* 2D T = -S(a1)                                                 */ \
  X(NOT)           /* 2E T = !S(a1)                                                 */ \
  X(BWNOT)         /* 2F T = ~S(a1)                                                 */ \
  X(CLOSURE)       /* 30 T = closure of child function a1 (a2 ignored)              */ \
  X(YIELD)         /* 31 yield S(a1) (none when a0 is 0xFF); T receives the resume  */ \
  X(RESUME)        /* 32 T = resume S(a1)                                           */ \
  X(FOREACH)       /* 33 container S(a0); ip += a1 when done; {key,val,iter} at a2  */ \
  X(POSTFOREACH)   /* 34 end of a generator foreach                                 */ \
  X(DELEGATE)      /* 35 T = S(a1) with delegate S(a2)                              */ \
  X(CLONE)         /* 36 T = clone S(a1)                                            */ \
  X(TYPEOF)        /* 37 T = typeof S(a1)                                           */ \
  X(PUSHTRAP)      /* 38 trap: exception to a0, catch at ip + a1                    */ \
  X(POPTRAP)       /* 39 pop a0 traps                                               */ \
  X(THROW)         /* 3A throw S(a0)                                                */ \
  X(CLASS)         /* 3B T = class, base S(a1) (-1 none), attributes S(a2) (0xFF)   */ \
  X(NEWSLOTA)      /* 3C class member with flags a0 (1 attributes at S(a2-1), 2 static) */

enum SQOpcode : uint8_t {
#define SQ_OPCODE_ENUM(name) _OP_##name,
  SQ_OPCODES(SQ_OPCODE_ENUM)
#undef SQ_OPCODE_ENUM
  _OP_COUNT
};
static_assert(_OP_COUNT == 61, "the instruction set has 61 opcodes");

// One instruction as stored: {i32 arg1, u8 op, u8 arg0, u8 arg2, u8 arg3}.
struct SQInstruction {
  int32_t _arg1;
  uint8_t op;
  uint8_t _arg0;
  uint8_t _arg2;
  uint8_t _arg3;
};
static_assert(sizeof(SQInstruction) == 8, "instructions are stored in 8 bytes");

// Stream tags (little-endian 32-bit words unless stated).
constexpr uint16_t SQ_BYTECODE_STREAM_TAG = 0xFAFA;
constexpr uint32_t SQ_CLOSURESTREAM_HEAD = 0x53514952;  // 'SQIR'
constexpr uint32_t SQ_CLOSURESTREAM_PART = 0x50415254;  // 'PART'
constexpr uint32_t SQ_CLOSURESTREAM_TAIL = 0x5441494C;  // 'TAIL'

// Type tags of literal objects in a stream.
constexpr uint32_t SQ_STREAM_NULL = 0x01000001;
constexpr uint32_t SQ_STREAM_INTEGER = 0x05000002;
constexpr uint32_t SQ_STREAM_FLOAT = 0x05000004;
constexpr uint32_t SQ_STREAM_STRING = 0x08000010;
