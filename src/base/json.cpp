#include "base/json.hpp"

#include <cmath>
#include <string>

#include "base/text.hpp"

namespace korvane::json {

namespace {

// Characters inside string literals that could be read as HTML or as a line
// break by JavaScript are written as escapes.
bool appendHtmlSafe(std::string& out, char32_t r) {
  switch (r) {
    case '<':
      out += "\\u003c";
      return true;
    case '>':
      out += "\\u003e";
      return true;
    case '&':
      out += "\\u0026";
      return true;
    case 0x2028:
      out += "\\u2028";
      return true;
    case 0x2029:
      out += "\\u2029";
      return true;
    default:
      return false;
  }
}

Error unsupported(double v) {
  return errorf("json: unsupported value: {}", formatG(v));
}

// Exponent form only for very small or very large magnitudes, with a
// one-digit negative exponent written without its leading zero ("1e-7").
std::string numberText(double v, bool exponent, int bits) {
  std::string text = formatFloat(v, exponent ? 'e' : 'f', bits);
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  Result<> value(const Value& v) {
    return std::visit([this](const auto& x) { return write(x); }, v.variant());
  }

  std::string take() { return std::move(out_); }

 private:
  Result<> write(std::nullptr_t) { return text("null"); }
  Result<> write(bool b) { return text(b ? "true" : "false"); }
  Result<> write(int64_t i) { return text(std::to_string(i)); }
  Result<> write(uint64_t u) { return text(std::to_string(u)); }
  Result<> write(double d) { return text(TRY(formatNumber(d))); }
  Result<> write(float f) { return text(TRY(formatNumber32(f))); }
  Result<> write(const std::string& s) { return text(quoteString(s)); }
  Result<> write(const Bytes& b) { return text('"' + base64(b) + '"'); }

  Result<> write(const Array& a) {
    return container('[', ']', a.size(), [&](size_t i) { return value(a[i]); });
  }

  Result<> write(const Object& o) {
    return container('{', '}', o.size(), [&](size_t i) {
      out_ += quoteString(o[i].first);
      out_ += indent_ ? ": " : ":";
      return value(o[i].second);
    });
  }

  // Re-laid out like the rest of the document, so that embedded JSON comes
  // out compact or indented as the whole does.
  Result<> write(const Raw& raw) {
    std::string_view s = raw.text;
    int base = depth_;
    auto skipSpace = [&](size_t i) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
      return i;
    };
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c == '"') {
        i = rawString(s, i);
        continue;
      }
      i++;
      switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          break;
        case '{':
        case '[': {
          out_ += c;
          size_t next = skipSpace(i);
          if (next < s.size() && (s[next] == '}' || s[next] == ']')) {
            out_ += s[next];
            i = next + 1;
          } else {
            depth_++;
            newline();
          }
          break;
        }
        case '}':
        case ']':
          if (depth_ > base) depth_--;
          newline();
          out_ += c;
          break;
        case ',':
          out_ += c;
          newline();
          break;
        case ':':
          out_ += indent_ ? ": " : ":";
          break;
        default:
          out_ += c;
      }
    }
    depth_ = base;
    return {};
  }

  // Copies the string literal starting at s[i] (a quote), escaping as
  // quoteString does; returns the index after its closing quote.
  size_t rawString(std::string_view s, size_t i) {
    out_ += s[i++];
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        out_ += s.substr(i, 2);
        i += 2;
        continue;
      }
      Rune r = decodeRune(s.substr(i));
      if (!appendHtmlSafe(out_, r.value)) out_ += s.substr(i, r.size);
      i += r.size;
      if (c == '"') break;
    }
    return i;
  }

  template <class Item>
  Result<> container(char open, char close, size_t count, Item item) {
    out_ += open;
    if (count > 0) {
      depth_++;
      for (size_t i = 0; i < count; i++) {
        if (i > 0) out_ += ',';
        newline();
        TRY(item(i));
      }
      depth_--;
      newline();
    }
    out_ += close;
    return {};
  }

  Result<> text(std::string_view s) {
    out_ += s;
    return {};
  }

  void newline() {
    if (!indent_) return;
    out_ += '\n';
    out_.append(2 * static_cast<size_t>(depth_), ' ');
  }

  bool indent_;
  int depth_ = 0;
  std::string out_;
};

Result<std::string> render(const Value& v, bool indent) {
  Writer w(indent);
  TRY(w.value(v));
  return w.take();
}

}  // namespace

Result<std::string> write(const Value& v) {
  return render(v, false);
}

Result<std::string> writeIndented(const Value& v) {
  return render(v, true);
}

std::string quoteString(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Characters written as a backslash and a letter, and those letters.
  static constexpr std::string_view escaped = "\"\\\n\r\t", letters = "\"\\nrt";
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = decodeRune(s);
    std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    size_t letter =
        r.value < 0x80 ? escaped.find(static_cast<char>(r.value)) : std::string_view::npos;
    if (appendHtmlSafe(out, r.value)) continue;
    if (letter != std::string_view::npos) {
      out += '\\';
      out += letters[letter];
    } else if (r.value < 0x20) {
      out += "\\u00";
      out += hex[r.value >> 4];
      out += hex[r.value & 0xF];
    } else if (r.value == runeError && r.size == 1) {
      out += "\\ufffd";  // an invalid byte
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

Result<std::string> formatNumber(double v) {
  if (!std::isfinite(v)) return fail(unsupported(v));
  double abs = std::fabs(v);
  return numberText(v, abs != 0 && (abs < 1e-6 || abs >= 1e21), 64);
}

Result<std::string> formatNumber32(float v) {
  if (!std::isfinite(v)) return fail(unsupported(v));
  float abs = std::fabs(v);
  return numberText(v, abs != 0 && (abs < 1e-6f || abs >= 1e21f), 32);
}

}  // namespace korvane::json
