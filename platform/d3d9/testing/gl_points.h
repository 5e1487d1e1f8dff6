// A small OpenGL harness for translated vertex programs: binds a program's inputs as the device
// does (float4 elements as floats, D3DCOLOR as BGRA normalized bytes, UBYTE4 as unnormalized bytes,
// missing elements (0, 0, 0, 1)), fills the constant block and the viewport uniform, draws points
// or triangles into an RGBA32F target of a few pixels through a fragment program that writes a
// chosen expression of the varyings, and reads the pixels back top row first. Needs an OpenGL 3.3
// core context (EGL surfaceless on llvmpipe when headless).
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_gl_context.h"
#include "platform/d3d9/d3d9_program.h"

namespace d3d9::testgl {

enum class ElementType { kFloat4, kColor, kUbyte4 };

struct Element {
  uint8_t usage = 0, usageIndex = 0;
  ElementType type = ElementType::kFloat4;
  float f[4] = {0, 0, 0, 1};
  uint32_t word = 0;  // kColor, kUbyte4: the 32-bit value as stored
};

class Harness {
 public:
  Harness() {
    context_ = GlContext::Create(nullptr);
    if (context_ && !context_->MakeCurrent()) context_.reset();
  }
  bool Ready() const { return context_ != nullptr; }

  // Draws vertices (each a list of elements) with program; pixels receives width x height RGBA
  // floats, top row first. fragment is a GLSL expression of type vec4 over the varyings.
  bool Draw(const Program& program, const std::string& fragment, const std::vector<std::vector<Element>>& vertices,
            const float (*constants)[4], int width, int height, GLenum primitive, std::vector<float>* pixels,
            std::string* error) {
    std::string fs = "#version 330 core\n";
    for (const ProgramVarying& v : program.varyings)
      fs += std::string("in ") + (v.components == 1 ? "float " : "vec4 ") + v.name + ";\n";
    fs += "layout(location = 0) out vec4 oColor;\nvoid main() { oColor = " + fragment + "; }\n";
    GLuint vsh = Compile(GL_VERTEX_SHADER, program.glsl, error);
    GLuint fsh = vsh ? Compile(GL_FRAGMENT_SHADER, fs, error) : 0;
    if (!fsh) {
      if (vsh) glDeleteShader(vsh);
      return false;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vsh);
    glAttachShader(prog, fsh);
    glLinkProgram(prog);
    glDeleteShader(vsh);
    glDeleteShader(fsh);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[4096] = {};
      glGetProgramInfoLog(prog, sizeof log, nullptr, log);
      *error = std::string("link: ") + log;
      glDeleteProgram(prog);
      return false;
    }
    glUseProgram(prog);

    GLuint fbo, rb, vao, ubo;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glPointSize(1.0f);
    glClearColor(-7.0f, -7.0f, -7.0f, -7.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    glGenBuffers(1, &ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    std::vector<float> block(1024 * 4, 0.0f);
    if (constants != nullptr) std::memcpy(block.data(), constants, block.size() * 4);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(block.size() * 4), block.data(), GL_STATIC_DRAW);
    if (!program.constantBlock.empty()) {
      GLuint index = glGetUniformBlockIndex(prog, program.constantBlock.c_str());
      if (index != GL_INVALID_INDEX) glUniformBlockBinding(prog, index, 0);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    if (!program.viewportUniform.empty()) {
      GLint loc = glGetUniformLocation(prog, program.viewportUniform.c_str());
      glUniform4f(loc, float(width), float(height), 1.0f / float(width), 1.0f / float(height));
    }

    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    std::vector<GLuint> buffers;
    for (const ProgramInput& in : program.inputs) {
      const Element* proto = vertices.empty() ? nullptr : Find(vertices[0], in);
      if (proto == nullptr) {
        glDisableVertexAttribArray(in.reg);
        glVertexAttrib4f(in.reg, 0.0f, 0.0f, 0.0f, 1.0f);
        continue;
      }
      std::vector<unsigned char> data;
      for (const std::vector<Element>& vert : vertices) {
        const Element* e = Find(vert, in);
        Element zero;
        if (e == nullptr) e = &zero;
        if (proto->type == ElementType::kFloat4) data.insert(data.end(), (const unsigned char*)e->f, (const unsigned char*)e->f + 16);
        else data.insert(data.end(), (const unsigned char*)&e->word, (const unsigned char*)&e->word + 4);
      }
      GLuint b;
      glGenBuffers(1, &b);
      buffers.push_back(b);
      glBindBuffer(GL_ARRAY_BUFFER, b);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
      glEnableVertexAttribArray(in.reg);
      switch (proto->type) {
        case ElementType::kFloat4: glVertexAttribPointer(in.reg, 4, GL_FLOAT, GL_FALSE, 0, nullptr); break;
        case ElementType::kColor: glVertexAttribPointer(in.reg, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr); break;
        case ElementType::kUbyte4: glVertexAttribPointer(in.reg, 4, GL_UNSIGNED_BYTE, GL_FALSE, 0, nullptr); break;
      }
    }
    glDrawArrays(primitive, 0, GLsizei(vertices.size()));
    pixels->assign(size_t(width) * size_t(height) * 4, 0.0f);
    std::vector<float> rows(pixels->size());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rows.data());
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels->data() + size_t(y) * size_t(width) * 4, rows.data() + size_t(height - 1 - y) * size_t(width) * 4,
                  size_t(width) * 16);
    for (GLuint b : buffers) glDeleteBuffers(1, &b);
    for (const ProgramInput& in : program.inputs) glDisableVertexAttribArray(in.reg);
    glDeleteBuffers(1, &ubo);
    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
    glUseProgram(0);
    glDeleteProgram(prog);
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
      *error = "GL error " + std::to_string(err);
      return false;
    }
    return true;
  }

 private:
  static const Element* Find(const std::vector<Element>& v, const ProgramInput& in) {
    for (const Element& e : v)
      if (e.usage == in.usage && e.usageIndex == in.usageIndex) return &e;
    return nullptr;
  }
  static GLuint Compile(GLenum kind, const std::string& text, std::string* error) {
    GLuint s = glCreateShader(kind);
    const char* p = text.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[4096] = {};
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      *error = std::string(kind == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + log + "\n" + text;
      glDeleteShader(s);
      return 0;
    }
    return s;
  }

  std::unique_ptr<GlContext> context_;
};

}  // namespace d3d9::testgl
