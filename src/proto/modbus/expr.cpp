/*
 * Evaluates a number written as text, trying plain literals first and a small expression language
 * after them. Scanner cuts the text into tokens on demand, Parser builds a tree of Node from them
 * with one token of lookahead, and evaluate walks that tree in double. The grammar accepts more
 * than evaluate can compute, such as names, calls and shifts, so those are reported as unsupported
 * and not as syntax errors. The first failure at any stage ends the work.
 */
#include "proto/modbus/expr.hpp"

#include <memory>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace korvane::modbus {

namespace {

// Deeper trees are refused, so that parsing, evaluating and freeing a
// hostile text cannot run out of stack.
constexpr int maxDepth = 500;

// OtherLit covers imaginary and quoted literals, which scan and parse but are refused by evaluate.
// End is the default kind, so an empty Token marks the end of the text.
enum class Tok { End, Int, Float, OtherLit, Name, Op };

struct Token {
  Tok kind = Tok::End;
  std::string text;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes from 0x80 up count as letters, so a UTF-8 name stays one token without being decoded.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) {
  return isNameStart(c) || isDigit(c);
}

// Splits the text into tokens the way the literal and operator forms of the
// Go-like number syntax read.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Keeps returning End once the text is used up. A dot starts a number only when a digit follows,
  // so ".5" is one literal while the dot in "a.b" is an operator.
  Result<Token> next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      i_++;
    if (i_ == s_.size()) return Token{};
    const char c = s_[i_];
    if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) return number();
    if (isNameStart(c)) return span(Tok::Name, [](char ch) { return isNameChar(ch); });
    if (c == '"' || c == '\'' || c == '`') return quoted(c);
    return op();
  }

 private:
  template <class Pred>
  Token span(Tok kind, Pred pred) {
    const size_t start = i_;
    while (i_ < s_.size() && pred(s_[i_])) i_++;
    return Token{kind, std::string(s_.substr(start, i_ - start))};
  }

  // Underscores are passed over wherever they stand; whether the literal is well formed is left to
  // the number parsers that evaluate calls.
  void skip(bool (*pred)(char)) {
    while (i_ < s_.size() && (pred(s_[i_]) || s_[i_] == '_')) i_++;
  }
  bool accept(std::string_view chars) {
    if (i_ < s_.size() && chars.find(s_[i_]) != std::string_view::npos) {
      i_++;
      return true;
    }
    return false;
  }
  void exponent() {
    accept("+-");
    skip(isDigit);
  }

  // Digits, then an optional fraction and exponent; true when either came.
  bool mantissa(bool (*digit)(char), std::string_view exponentMarks) {
    skip(digit);
    bool isFloat = false;
    if (accept(".")) {
      isFloat = true;
      skip(digit);
    }
    if (accept(exponentMarks)) {
      isFloat = true;
      exponent();
    }
    return isFloat;
  }

  Token number() {
    const size_t start = i_;
    bool isFloat = false;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      // The exponent mark is p because e is a hex digit: "0x1e+2" scans as 0x1e, plus and 2, which
      // makes 32, while "0x1p-2" is a single float literal.
      isFloat = mantissa(isHex, "pP");
    } else if (s_[i_] == '0' && i_ + 1 < s_.size() &&
               std::string_view("bBoO").find(s_[i_ + 1]) != std::string_view::npos) {
      i_ += 2;
      // Takes all decimal digits, so "0b12" stays one token and is judged as a whole, not split
      // into 0b1 and 2.
      skip(isDigit);
    } else {
      isFloat = mantissa(isDigit, "eE");
    }
    Tok kind = isFloat ? Tok::Float : Tok::Int;
    if (accept("i")) kind = Tok::OtherLit;  // imaginary
    return Token{kind, std::string(s_.substr(start, i_ - start))};
  }

  Result<Token> quoted(char q) {
    const size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != q) {
      // A backslash takes the next byte with it, so an escaped quote does not end the literal;
      // between backquotes it is an ordinary character. As the last byte of the text it moves i_
      // past the end, hence the >= below.
      if (s_[i_] == '\\' && q != '`') i_++;
      i_++;
    }
    if (i_ >= s_.size()) return fail(errorf("literal not terminated"));
    i_++;
    return Token{Tok::OtherLit, std::string(s_.substr(start, i_ - start))};
  }

  Result<Token> op() {
    static constexpr std::string_view twoChar[] = {"<<", ">>", "&^", "&&", "||",
                                                   "==", "!=", "<=", ">=", "<-"};
    // The two-character operators must be tried first, or "<<" would come out as two "<" tokens.
    for (std::string_view t : twoChar) {
      if (s_.substr(i_, 2) == t) {
        i_ += 2;
        return Token{Tok::Op, std::string(t)};
      }
    }
    const char c = s_[i_];
    if (std::string_view("+-*/%&|^<>!()[],.").find(c) == std::string_view::npos) {
      return fail(errorf("unexpected character {}", quote(s_.substr(i_, 1))));
    }
    i_++;
    return Token{Tok::Op, std::string(1, c)};
  }

  std::string_view s_;
  size_t i_ = 0;
};

enum class NodeKind { Binary, Unary, Paren, Int, Float, OtherLit, Name, Call, Index, Selector };

// x is the sole or left operand, or the base of a call, index or selector; y is the right operand,
// the index or the last call argument. depth is the height of the subtree, 1 for a leaf.
struct Node {
  NodeKind kind;
  std::string text;  // operator or literal
  std::unique_ptr<Node> x, y;
  int depth = 1;
};
using NodePtr = std::unique_ptr<Node>;

// Binding strength of binary operators, loosest first; 0 for other tokens.
int precedence(const Token& t) {
  if (t.kind != Tok::Op) return 0;
  const std::string& o = t.text;
  if (o == "||") return 1;
  if (o == "&&") return 2;
  if (o == "==" || o == "!=" || o == "<" || o == "<=" || o == ">" || o == ">=") return 3;
  if (o == "+" || o == "-" || o == "|" || o == "^") return 4;
  if (o == "*" || o == "/" || o == "%" || o == "<<" || o == ">>" || o == "&" || o == "&^") return 5;
  return 0;
}

bool isUnaryOp(const Token& t) {
  static constexpr std::string_view ops[] = {"+", "-", "!", "^", "*", "&", "<-"};
  if (t.kind != Tok::Op) return false;
  for (std::string_view o : ops) {
    if (t.text == o) return true;
  }
  return false;
}

// Recursive descent in which tok_ is the next token not yet consumed. Each grammar method starts
// with tok_ on its first token and leaves it on the one after its part, so parse() has to load a
// token before anything else.
class Parser {
 public:
  explicit Parser(std::string_view s) : scan_(s) {}

  Result<NodePtr> parse() {
    TRY(advance());
    NodePtr e = TRY(expression(1));
    // Leftover tokens are an error: "1 2" parses the 1 and then fails at the 2.
    if (tok_.kind != Tok::End) return fail(unexpected());
    return e;
  }

 private:
  Result<> advance() {
    tok_ = TRY(scan_.next());
    return {};
  }
  bool atOp(std::string_view o) const { return tok_.kind == Tok::Op && tok_.text == o; }
  Error unexpected() const {
    if (tok_.kind == Tok::End) return errorf("unexpected end of expression");
    return errorf("unexpected {}", quote(tok_.text));
  }

  Result<NodePtr> make(NodeKind kind, std::string text, NodePtr x, NodePtr y = nullptr) {
    auto n = std::make_unique<Node>(Node{kind, std::move(text), std::move(x), std::move(y)});
    // The height is checked here as well because nesting_ does not grow along a chain such as
    // 1+1+1, which a loop parses while the tree gains a level per operator. A sum of 500 terms
    // passes; one of 501 is refused.
    n->depth = 1 + std::max(n->x ? n->x->depth : 0, n->y ? n->y->depth : 0);
    if (n->depth > maxDepth) return fail(errorf("expression nested too deeply"));
    return n;
  }

  // Precedence climbing: the right side is parsed with prec + 1, so it takes tighter operators
  // only and equal ones group to the left. In 8-3-2 the right side of the first minus stops after
  // 3, giving (8-3)-2 = 3; in 1+2*3 the right side of plus starts at 5 and takes 2*3 whole. Other
  // tokens have precedence 0, below any minPrec used here, and end the loop.
  Result<NodePtr> expression(int minPrec) {
    NodePtr x = TRY(unary());
    for (int prec = precedence(tok_); prec >= minPrec; prec = precedence(tok_)) {
      std::string op = tok_.text;
      TRY(advance());
      NodePtr y = TRY(expression(prec + 1));
      x = TRY(make(NodeKind::Binary, std::move(op), std::move(x), std::move(y)));
    }
    return x;
  }

  Result<NodePtr> unary() {
    if (!isUnaryOp(tok_)) return primary();
    // Counted before recursing, since the height of the tree is known only after the calls return.
    // A failure leaves the count raised, which does no harm because it ends the whole parse.
    if (++nesting_ > maxDepth) return fail(errorf("expression nested too deeply"));
    std::string op = tok_.text;
    TRY(advance());
    NodePtr x = TRY(unary());
    nesting_--;
    return make(NodeKind::Unary, std::move(op), std::move(x));
  }

  // Takes one operand and then any run of selectors, indexes and calls, wrapping what came before
  // in a new node each time.
  Result<NodePtr> primary() {
    NodePtr x = TRY(operand());
    for (;;) {
      if (atOp(".")) {
        TRY(advance());
        if (tok_.kind != Tok::Name) return fail(unexpected());
        std::string name = tok_.text;
        TRY(advance());
        x = TRY(make(NodeKind::Selector, std::move(name), std::move(x)));
      } else if (atOp("[")) {
        TRY(advance());
        NodePtr index = TRY(nested());
        TRY(expect("]"));
        x = TRY(make(NodeKind::Index, "", std::move(x), std::move(index)));
      } else if (atOp("(")) {
        TRY(advance());
        NodePtr args;  // kept only so that a bad argument is still a syntax error
        // Each argument replaces and frees the one before. A comma right before the closing
        // parenthesis is accepted, as in f(1,), and f() leaves args null.
        while (!atOp(")")) {
          args = TRY(nested());
          if (!atOp(",")) break;
          TRY(advance());
        }
        TRY(expect(")"));
        x = TRY(make(NodeKind::Call, "", std::move(x), std::move(args)));
      } else {
        return x;
      }
    }
  }

  Result<NodePtr> operand() {
    // Copied because advance() overwrites tok_ before the text is moved into the node.
    Token t = tok_;
    switch (t.kind) {
      case Tok::Int:
      case Tok::Float:
      case Tok::OtherLit:
      case Tok::Name: {
        TRY(advance());
        const NodeKind kind = t.kind == Tok::Int     ? NodeKind::Int
                              : t.kind == Tok::Float ? NodeKind::Float
                              : t.kind == Tok::Name  ? NodeKind::Name
                                                     : NodeKind::OtherLit;
        return make(kind, std::move(t.text), nullptr);
      }
      case Tok::Op:
        if (t.text == "(") {
          TRY(advance());
          NodePtr inner = TRY(nested());
          TRY(expect(")"));
          return make(NodeKind::Paren, "", std::move(inner));
        }
        break;
      case Tok::End:
        break;
    }
    return fail(unexpected());
  }

  // An expression inside brackets or parentheses, counted against the depth limit.
  Result<NodePtr> nested() {
    if (++nesting_ > maxDepth) return fail(errorf("expression nested too deeply"));
    NodePtr e = TRY(expression(1));
    nesting_--;
    return e;
  }

  Result<> expect(std::string_view o) {
    if (!atOp(o)) return fail(unexpected());
    return advance();
  }

  Scanner scan_;
  Token tok_;
  int nesting_ = 0;
};

std::string_view elementName(NodeKind k) {
  switch (k) {
    case NodeKind::Call:
      return "function call";
    case NodeKind::Index:
      return "index expression";
    case NodeKind::Selector:
      return "selector";
    default:
      return "name";
  }
}

// Recursion is bounded by the height limit in make(). Operands come before the operator is judged,
// so a^b fails on the name a and not on ^.
Result<double> evaluate(const Node& n) {
  switch (n.kind) {
    case NodeKind::Binary: {
      const double x = TRY(evaluate(*n.x));
      const double y = TRY(evaluate(*n.y));
      if (n.text == "+") return x + y;
      if (n.text == "-") return x - y;
      if (n.text == "*") return x * y;
      // Integer literals are doubles by now, so 7/2 is 3.5, and 1/0 gives an infinity instead of
      // an error.
      if (n.text == "/") return x / y;
      return fail(errorf("unsupported operator: {}", n.text));
    }
    case NodeKind::Unary: {
      const double x = TRY(evaluate(*n.x));
      if (n.text == "+") return x;
      if (n.text == "-") return -x;
      return fail(errorf("unsupported unary operator: {}", n.text));
    }
    case NodeKind::Paren:
      return evaluate(*n.x);
    case NodeKind::Int:
      if (auto v = parseInt(n.text, 0, 64)) return static_cast<double>(*v);
      // Reached by literals above the signed range, such as 9223372036854775808. Either way,
      // integers beyond 2^53 may be rounded by the conversion to double.
      if (auto v = parseUint(n.text, 0, 64)) return static_cast<double>(*v);
      return fail(errorf("invalid int literal: {}", n.text));
    case NodeKind::Float:
      return parseFloat(n.text, 64);
    case NodeKind::OtherLit:
      return fail(errorf("unsupported literal: {}", n.text));
    default:
      return fail(errorf("unsupported expression element: {}", elementName(n.kind)));
  }
}

}  // namespace

Result<double> evalExpr(std::string_view expression) {
  auto tree = Parser(expression).parse();
  if (!tree) return fail(wrapf(tree.error(), "invalid numeric expression"));
  return evaluate(**tree);
}

// The errors of the three literal parsers are dropped, so the message for bad text comes from
// evalExpr: "5x" is reported for its unexpected x.
Result<double> evalNumber(std::string_view text) {
  if (auto v = parseInt(text, 0, 64)) return static_cast<double>(*v);
  if (auto v = parseUint(text, 0, 64)) return static_cast<double>(*v);
  if (auto v = parseFloat(text, 64)) return *v;
  return evalExpr(text);
}

}  // namespace korvane::modbus
