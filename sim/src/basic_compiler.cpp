/*
 * Turns BASIC source into a flat list of operations by recursive descent. Compile and
 * CompileStatement run the lexer, then hand its lexemes to a Parser, which emits operations as it
 * reads and builds a tree for each expression. Forward jumps are emitted without a target and
 * patched later: blocks through the stack of open blocks, GOSUB labels once the whole text is
 * read. Targets are indexes into the operation list, so nothing may be inserted or removed ahead
 * of them. The first error throws a Failure, which both entry functions turn into an error result.
 */
#include "basic_compiler.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "basic_lexer.h"

namespace kro::sim {

namespace {

// Recursion in expressions is bounded so that a hostile program cannot exhaust the stack,
// neither while it is parsed (nesting) nor while it is evaluated (the height of the tree,
// which a long chain such as 1+1+...+1 makes tall without any nesting).
constexpr int kMaxExpressionDepth = 64;
constexpr int kMaxTreeHeight = 256;

// Gives names one spelling for lookup, which makes variables and labels case-insensitive. The cast
// to unsigned char is needed because tolower is undefined for negative values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Thrown by the parser at the first error. It does not derive from std::exception, so a new entry
// function has to catch it by this type.
struct Failure {
  int line;
  std::string message;
};

class Parser {
 public:
  Parser(std::vector<Lexeme> lexemes, bool allowVariables)
      : lexemes_(std::move(lexemes)), allowVariables_(allowVariables) {}

  // Whole programs.
  void program() {
    while (peek().token != Token::kEndOfText) {
      line();
    }
    if (!blocks_.empty()) {
      const Block& open = blocks_.back();
      // Indexed by BlockKind, so the messages must stay in the order of that enum. Only the
      // innermost open block is reported.
      static const char* const kUnclosed[] = {"IF without ENDIF", "IF without ENDIF", "FOR without NEXT",
                                              "WHILE without WEND"};
      throw Failure{open.line, kUnclosed[static_cast<int>(open.kind)]};
    }
    // Labels are resolved last because a GOSUB may come before the label it names.
    for (const auto& [opIndex, label] : gosubs_) {
      const auto found = labels_.find(Lower(label.second));
      if (found == labels_.end()) throw Failure{label.first, "unknown label " + label.second};
      program_.ops[static_cast<std::size_t>(opIndex)].target = found->second;
    }
    // Lines that emit no operation of their own, such as a lone label, ELSE or ENDIF, do not get
    // into this set.
    for (const Op& op : program_.ops) program_.statementLines.insert(op.line);
  }

  // One statement and nothing else (free commands).
  void single() {
    if (peek().token == Token::kEndOfLine || peek().token == Token::kEndOfText) {
      throw Failure{1, "expected a statement"};
    }
    statement(false);
    // One line end may follow the statement, but no second statement.
    if (peek().token == Token::kEndOfLine) next();
    if (peek().token != Token::kEndOfText) throw Failure{peek().line, "expected end of line"};
  }

  // Moves the program out, so it is called once, after parsing has succeeded.
  Program take() { return std::move(program_); }

 private:
  enum class BlockKind { kIf, kElse, kFor, kWhile };
  struct Block {
    BlockKind kind;
    int line;
    int op;    // the operation whose target the block's end patches
    int slot;  // FOR: the loop variable
  };

  // Looking past the end gives the last lexeme again. The lexeme list does not change during
  // parsing, so references from peek and next stay valid while the parser moves on.
  const Lexeme& peek(std::size_t ahead = 0) const {
    const std::size_t at = pos_ + ahead;
    return at < lexemes_.size() ? lexemes_[at] : lexemes_.back();
  }
  const Lexeme& next() {
    const Lexeme& l = peek();
    // The position stops at the last lexeme, so the end of the text can be consumed any number of
    // times.
    if (pos_ < lexemes_.size() - 1) ++pos_;
    return l;
  }
  bool accept(Token token) {
    if (peek().token != token) return false;
    next();
    return true;
  }
  void expect(Token token, const char* message) {
    if (!accept(token)) throw Failure{peek().line, message};
  }
  bool atLineEnd() const { return peek().token == Token::kEndOfLine || peek().token == Token::kEndOfText; }
  void expectLineEnd() {
    if (!atLineEnd()) throw Failure{peek().line, "expected end of line"};
  }

  // Returns an index and not a reference, because a later emit may move the operations in memory.
  int emit(OpKind kind, int line) {
    Op op;
    op.kind = kind;
    op.line = line;
    program_.ops.push_back(std::move(op));
    return static_cast<int>(program_.ops.size()) - 1;
  }
  // The reference holds only until the next emit. Parsing an expression emits nothing, so
  // op(at).args.push_back(expression()) is sound.
  Op& op(int index) { return program_.ops[static_cast<std::size_t>(index)]; }
  int here() const { return static_cast<int>(program_.ops.size()); }

  // Finds the variable's slot or creates it on first use, reading included. The slot is the index
  // into program_.variables, which keeps the first spelling: "Count" followed by "COUNT" share one
  // slot under the name "Count". Free commands have no variables, so any name fails there.
  int slotOf(const Lexeme& name) {
    if (!allowVariables_) throw Failure{name.line, "unknown name " + name.text};
    const std::string key = Lower(name.text);
    const auto found = slots_.find(key);
    if (found != slots_.end()) return found->second;
    const int slot = static_cast<int>(program_.variables.size());
    program_.variables.push_back(name.text);
    slots_.emplace(key, slot);
    return slot;
  }

  const Lexeme& variableName() {
    const Lexeme& name = peek();
    if (name.token != Token::kName) {
      if (!name.text.empty()) throw Failure{name.line, name.text + " is a reserved word"};
      throw Failure{name.line, "expected a variable name"};
    }
    return next();
  }

  void line() {
    // Kept because the lexemes of the label are consumed before a duplicate is found.
    const int lineNumber = peek().line;
    // A label: a name and a colon at the start of the line.
    if (peek().token == Token::kName && peek(1).token == Token::kColon) {
      const Lexeme& label = next();
      next();
      // The label stands for the index of the next operation to be emitted. At the end of a
      // program, that is one past the last operation.
      if (!labels_.emplace(Lower(label.text), here()).second) {
        throw Failure{lineNumber, "label " + label.text + " defined twice"};
      }
    }
    if (!atLineEnd()) statement(true);
    expectLineEnd();
    next();
  }

  // Parses one statement without its line end. The first switch holds what free commands may use
  // too; everything after programOnly needs a whole program, since it relies on blocks, labels or
  // the flow of a program.
  void statement(bool inProgram) {
    const Lexeme& first = peek();
    const int line = first.line;
    auto programOnly = [&] {
      if (!inProgram) throw Failure{line, first.text + " is not allowed here"};
    };
    switch (first.token) {
      case Token::kPrint:
        next();
        print(line);
        return;
      case Token::kLet:
        next();
        if (peek().token == Token::kVr) {
          assignVr(line);
        } else {
          assign(line);
        }
        return;
      case Token::kName:
        // The motion words reach the parser as ordinary names. A following "=" makes them
        // variables, so "SPEED = 3" assigns while "SPEED 0, 3" is a motion statement.
        if (const auto motion = motionStatement(first); motion && peek(1).token != Token::kEqual) {
          next();
          const int at = emit(*motion, line);
          ExpressionPtr axis = expression();
          expect(Token::kComma, "expected ','");
          ExpressionPtr value = expression();
          op(at).args.push_back(std::move(axis));
          op(at).args.push_back(std::move(value));
          return;
        }
        assign(line);
        return;
      case Token::kVr:
        assignVr(line);
        return;
      default:
        break;
    }
    programOnly();
    switch (first.token) {
      case Token::kIf:
        next();
        ifStatement(line);
        return;
      case Token::kElse: {
        next();
        if (blocks_.empty() || blocks_.back().kind != BlockKind::kIf) throw Failure{line, "ELSE without IF"};
        // The jump over the ELSE branch ends the THEN branch, so it counts as part of the
        // line before it: stepping never stops on an ELSE.
        const int jump = emit(OpKind::kJump, program_.ops.back().line);
        // A false test lands just behind the jump, on the first operation of the ELSE branch. The
        // block then carries the jump, so ENDIF patches that instead, and a second ELSE is refused
        // because the kind is no longer kIf.
        op(blocks_.back().op).target = here();
        blocks_.back() = Block{BlockKind::kElse, line, jump, 0};
        return;
      }
      case Token::kEndIf:
        next();
        if (blocks_.empty() || (blocks_.back().kind != BlockKind::kIf && blocks_.back().kind != BlockKind::kElse)) {
          throw Failure{line, "ENDIF without IF"};
        }
        // Patches the test of an IF without ELSE, or the jump that ELSE put in its place.
        op(blocks_.back().op).target = here();
        blocks_.pop_back();
        return;
      case Token::kFor:
        next();
        forStatement(line);
        return;
      case Token::kNext: {
        next();
        if (blocks_.empty() || blocks_.back().kind != BlockKind::kFor) throw Failure{line, "NEXT without FOR"};
        // A copy, since the block is popped below.
        const Block loop = blocks_.back();
        if (peek().token == Token::kName) {
          const Lexeme& name = next();
          const std::string& loopName = program_.variables[static_cast<std::size_t>(loop.slot)];
          if (Lower(name.text) != Lower(loopName)) {
            throw Failure{line, "NEXT " + name.text + " does not match FOR " + loopName};
          }
        }
        // NEXT works on the same loop variable and hidden slots as its FOR. With FOR at operation
        // 0 and a body of one operation, NEXT is operation 2: its target becomes 1, the start of
        // the body, and the target of FOR becomes 3, behind the loop.
        const int slot = op(loop.op).slot;
        const int aux = op(loop.op).aux;
        const int at = emit(OpKind::kForNext, line);
        op(at).slot = slot;
        op(at).aux = aux;
        op(at).target = loop.op + 1;
        op(loop.op).target = here();
        blocks_.pop_back();
        return;
      }
      case Token::kWhile: {
        next();
        const int at = emit(OpKind::kJumpIfFalse, line);
        op(at).args.push_back(expression());
        blocks_.push_back(Block{BlockKind::kWhile, line, at, 0});
        return;
      }
      case Token::kWend: {
        next();
        if (blocks_.empty() || blocks_.back().kind != BlockKind::kWhile) throw Failure{line, "WEND without WHILE"};
        const int loop = blocks_.back().op;
        const int at = emit(OpKind::kJump, line);
        // The jump goes back to the test itself, so the condition is evaluated again on each
        // round. A false test goes to the operation after this jump.
        op(at).target = loop;
        op(loop).target = here();
        blocks_.pop_back();
        return;
      }
      case Token::kWait: {
        next();
        // IDLE directly after WAIT belongs to the statement and is not the function: in "WAIT
        // IDLE(0)" the "(0)" left over is parsed as a plain expression in parentheses.
        const int at = emit(accept(Token::kIdle) ? OpKind::kWaitIdle : OpKind::kWait, line);
        op(at).args.push_back(expression());
        return;
      }
      case Token::kGosub: {
        next();
        const Lexeme& label = peek();
        if (label.token != Token::kName) throw Failure{line, "expected a label"};
        next();
        const int at = emit(OpKind::kGosub, line);
        // The line is kept with the label so that an unknown one is reported where it is used.
        gosubs_.emplace_back(at, std::make_pair(line, label.text));
        return;
      }
      case Token::kReturn:
        next();
        emit(OpKind::kReturn, line);
        return;
      case Token::kEnd:
        next();
        emit(OpKind::kEnd, line);
        return;
      case Token::kString:
        throw Failure{line, "a string is only allowed in PRINT"};
      default:
        // Reached, for example, when a one-line IF ends right after its ELSE.
        if (first.token == Token::kEndOfLine || first.token == Token::kEndOfText) {
          throw Failure{line, "expected a statement"};
        }
        throw Failure{line, first.text.empty() ? "expected a statement" : "unknown statement " + first.text};
    }
  }

  static std::optional<OpKind> motionStatement(const Lexeme& word) {
    std::string upper = word.text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SPEED") return OpKind::kSpeed;
    if (upper == "MOVE") return OpKind::kMove;
    if (upper == "MOVEABS") return OpKind::kMoveAbs;
    return std::nullopt;
  }

  void print(int line) {
    const int at = emit(OpKind::kPrint, line);
    // ELSE ends the list too, so that a PRINT with a trailing separator can stand before the ELSE
    // of a one-line IF.
    while (!atLineEnd() && peek().token != Token::kElse) {
      PrintItem item;
      if (peek().token == Token::kString) {
        item.isText = true;
        item.text = next().text;
      } else {
        item.value = expression();
      }
      if (accept(Token::kSemicolon)) {
        item.separator = ';';
      } else if (accept(Token::kComma)) {
        item.separator = ',';
      }
      const bool last = item.separator == 0;
      op(at).items.push_back(std::move(item));
      // An item without a separator has to be the last; whatever follows it is left for the caller
      // to refuse.
      if (last) break;
    }
    // PRINT alone ends the line, and so does PRINT "a"; a trailing separator, as in PRINT "a";
    // keeps it open.
    op(at).newline = op(at).items.empty() || op(at).items.back().separator == 0;
  }

  void assign(int line) {
    const Lexeme& name = variableName();
    if (peek().token == Token::kOpen) throw Failure{line, "unknown statement " + name.text};
    if (peek().token != Token::kEqual) throw Failure{line, "unknown statement " + name.text};
    next();
    // Taken only after the "=" was seen, so a mistyped statement does not create a variable. The
    // first "=" is the assignment and later ones compare: "x = y = 2" stores the result of y = 2.
    const int slot = slotOf(name);
    const int at = emit(OpKind::kAssign, line);
    op(at).slot = slot;
    op(at).args.push_back(expression());
  }

  void assignVr(int line) {
    expect(Token::kVr, "expected VR");
    expect(Token::kOpen, "expected '('");
    ExpressionPtr index = expression();
    expect(Token::kClose, "expected ')'");
    expect(Token::kEqual, "expected '='");
    const int at = emit(OpKind::kAssignVr, line);
    // The argument order is index first, then value.
    op(at).args.push_back(std::move(index));
    op(at).args.push_back(expression());
  }

  void ifStatement(int line) {
    const int test = emit(OpKind::kJumpIfFalse, line);
    op(test).args.push_back(expression());
    expect(Token::kThen, "expected THEN");
    if (atLineEnd()) {
      // Nothing after THEN opens a block that a later ENDIF must close. The one-line form pushes
      // no block, so an ELSE on the next line does not belong to it.
      blocks_.push_back(Block{BlockKind::kIf, line, test, 0});
      return;
    }
    // The one-line form: IF condition THEN statement [ELSE statement].
    inlineStatement();
    if (accept(Token::kElse)) {
      // For "IF a THEN s1 ELSE s2" with single operations, the test is 0, s1 is 1, this jump is 2
      // and s2 is 3. The test then targets 3 and the jump targets 4.
      const int jump = emit(OpKind::kJump, line);
      op(test).target = here();
      inlineStatement();
      op(jump).target = here();
    } else {
      op(test).target = here();
    }
  }

  // Block statements are refused because the one-line form patches its own jumps and leaves no
  // room for a block to open or close inside it.
  void inlineStatement() {
    switch (peek().token) {
      case Token::kIf: case Token::kElse: case Token::kEndIf: case Token::kFor: case Token::kNext:
      case Token::kWhile: case Token::kWend:
        throw Failure{peek().line, peek().text + " is not allowed in a one-line IF"};
      default:
        statement(true);
    }
  }

  void forStatement(int line) {
    const Lexeme& name = variableName();
    expect(Token::kEqual, "expected '='");
    ExpressionPtr from = expression();
    expect(Token::kTo, "expected TO");
    ExpressionPtr to = expression();
    ExpressionPtr step;
    if (accept(Token::kStep)) {
      step = expression();
    } else {
      // Without STEP the loop gets a constant 1, so the operation has three arguments in either
      // case.
      step = number(1);
    }
    // Emitted after the bounds were parsed, and the variable gets its slot later still: a new name
    // used in the bounds takes the lower slot.
    const int at = emit(OpKind::kForInit, line);
    op(at).slot = slotOf(name);
    // Each FOR reserves two hidden slots of its own, so nested loops do not share them. They are
    // counted apart from the named variables.
    op(at).aux = program_.hiddenSlots;
    program_.hiddenSlots += 2;
    op(at).args.push_back(std::move(from));
    op(at).args.push_back(std::move(to));
    op(at).args.push_back(std::move(step));
    blocks_.push_back(Block{BlockKind::kFor, line, at, op(at).slot});
  }

  // Expressions, lowest precedence first: OR, AND, NOT, comparisons, + -, * / MOD, unary -.
  ExpressionPtr expression() {
    // Parentheses and function arguments come back through here, so each level counts. The
    // outermost expression is level 1, which leaves room for 63 nested pairs of parentheses. A
    // throw leaves the count raised, which does no harm because the parser is then given up.
    if (++depth_ > kMaxExpressionDepth) throw Failure{peek().line, "expression nested too deeply"};
    ExpressionPtr e = orExpression();
    --depth_;
    return e;
  }

  static ExpressionPtr number(double value) {
    auto e = std::make_unique<Expression>();
    e->kind = Expression::Kind::kNumber;
    e->number = value;
    return e;
  }
  ExpressionPtr withOperands(ExpressionPtr e, ExpressionPtr first, ExpressionPtr second = nullptr) {
    // Read before the operand is moved away. The height is one more than that of the taller
    // operand, so 1+1+1 grows by one for each plus although nothing is nested.
    e->depth = first->depth + 1;
    e->operands.push_back(std::move(first));
    if (second) {
      e->depth = std::max(e->depth, second->depth + 1);
      e->operands.push_back(std::move(second));
    }
    if (e->depth > kMaxTreeHeight) throw Failure{peek().line, "expression too long"};
    return e;
  }
  ExpressionPtr binary(Operator op, ExpressionPtr left, ExpressionPtr right) {
    auto e = std::make_unique<Expression>();
    e->kind = Expression::Kind::kBinary;
    e->op = op;
    return withOperands(std::move(e), std::move(left), std::move(right));
  }
  ExpressionPtr unary(Operator op, ExpressionPtr operand) {
    auto e = std::make_unique<Expression>();
    e->kind = Expression::Kind::kUnary;
    e->op = op;
    return withOperands(std::move(e), std::move(operand));
  }

  // Each binary level loops and makes what it has so far the left operand, so equal operators
  // group from the left: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
  ExpressionPtr orExpression() {
    ExpressionPtr left = andExpression();
    while (accept(Token::kOr)) left = binary(Operator::kOr, std::move(left), andExpression());
    return left;
  }
  ExpressionPtr andExpression() {
    ExpressionPtr left = notExpression();
    while (accept(Token::kAnd)) left = binary(Operator::kAnd, std::move(left), notExpression());
    return left;
  }
  ExpressionPtr notExpression() {
    if (accept(Token::kNot)) {
      // A chain of NOTs recurses without passing through expression, so it has to count its own
      // depth.
      if (++depth_ > kMaxExpressionDepth) throw Failure{peek().line, "expression nested too deeply"};
      ExpressionPtr e = unary(Operator::kNot, notExpression());
      --depth_;
      return e;
    }
    return comparison();
  }
  // NOT sits above this level, so "NOT a = b" negates the comparison. Comparisons chain from the
  // left: "1 < 2 < 3" compares the result of 1 < 2 with 3.
  ExpressionPtr comparison() {
    ExpressionPtr left = sum();
    for (;;) {
      Operator op;
      switch (peek().token) {
        case Token::kEqual: op = Operator::kEqual; break;
        case Token::kNotEqual: op = Operator::kNotEqual; break;
        case Token::kLess: op = Operator::kLess; break;
        case Token::kLessEqual: op = Operator::kLessEqual; break;
        case Token::kGreater: op = Operator::kGreater; break;
        case Token::kGreaterEqual: op = Operator::kGreaterEqual; break;
        default: return left;
      }
      next();
      left = binary(op, std::move(left), sum());
    }
  }
  ExpressionPtr sum() {
    ExpressionPtr left = product();
    for (;;) {
      if (accept(Token::kPlus)) {
        left = binary(Operator::kAdd, std::move(left), product());
      } else if (accept(Token::kMinus)) {
        left = binary(Operator::kSubtract, std::move(left), product());
      } else {
        return left;
      }
    }
  }
  ExpressionPtr product() {
    ExpressionPtr left = signedFactor();
    for (;;) {
      if (accept(Token::kStar)) {
        left = binary(Operator::kMultiply, std::move(left), signedFactor());
      } else if (accept(Token::kSlash)) {
        left = binary(Operator::kDivide, std::move(left), signedFactor());
      } else if (accept(Token::kMod)) {
        left = binary(Operator::kModulo, std::move(left), signedFactor());
      } else {
        return left;
      }
    }
  }
  ExpressionPtr signedFactor() {
    if (accept(Token::kMinus)) {
      // Repeated minus signs recurse here directly and are counted for the same reason as NOT.
      if (++depth_ > kMaxExpressionDepth) throw Failure{peek().line, "expression nested too deeply"};
      ExpressionPtr e = unary(Operator::kNegate, signedFactor());
      --depth_;
      return e;
    }
    if (accept(Token::kPlus)) return signedFactor();
    return factor();
  }
  ExpressionPtr factor() {
    const Lexeme& l = peek();
    switch (l.token) {
      case Token::kNumber:
        next();
        return number(l.number);
      case Token::kName: {
        next();
        // Built-in functions have tokens of their own, so a plain name before "(" cannot be one.
        // The check comes before slotOf, which would otherwise create a variable.
        if (peek().token == Token::kOpen) throw Failure{l.line, "unknown function " + l.text};
        auto e = std::make_unique<Expression>();
        e->kind = Expression::Kind::kVariable;
        e->slot = slotOf(l);
        return e;
      }
      case Token::kOpen: {
        next();
        ExpressionPtr inner = expression();
        expect(Token::kClose, "expected ')'");
        return inner;
      }
      case Token::kVr: return call(Function::kVr);
      case Token::kDpos: return call(Function::kDpos);
      case Token::kMpos: return call(Function::kMpos);
      case Token::kIdle: return call(Function::kIdle);
      case Token::kAbs: return call(Function::kAbs);
      case Token::kInt: return call(Function::kInt);
      case Token::kString:
        throw Failure{l.line, "a string is only allowed in PRINT"};
      default:
        throw Failure{l.line, "expected an expression"};
    }
  }
  // Takes the function's name itself, so the caller must not have consumed it.
  ExpressionPtr call(Function function) {
    const Lexeme& name = next();
    if (!accept(Token::kOpen)) throw Failure{name.line, name.text + " needs an argument in ( )"};
    auto e = std::make_unique<Expression>();
    e->kind = Expression::Kind::kCall;
    e->function = function;
    ExpressionPtr argument = expression();
    if (peek().token == Token::kComma) throw Failure{name.line, name.text + " takes one argument"};
    expect(Token::kClose, "expected ')'");
    return withOperands(std::move(e), std::move(argument));
  }

  std::vector<Lexeme> lexemes_;
  std::size_t pos_ = 0;
  bool allowVariables_;
  int depth_ = 0;
  Program program_;
  std::map<std::string, int> slots_;
  std::map<std::string, int> labels_;
  std::vector<std::pair<int, std::pair<int, std::string>>> gosubs_;  // op, (line, label)
  std::vector<Block> blocks_;
};

}  // namespace

CompileResult Compile(std::string_view source) {
  CompileResult result;
  // Checked before the lexer runs, so an oversized source costs no work.
  if (source.size() > kMaxSourceSize) {
    result.error = CompileError{1, "program too large"};
    return result;
  }
  LexResult lexed = Lex(source);
  if (lexed.errorLine != 0) {
    result.error = CompileError{lexed.errorLine, lexed.error};
    return result;
  }
  Parser parser(std::move(lexed.lexemes), true);
  try {
    parser.program();
  } catch (const Failure& failure) {
    result.error = CompileError{failure.line, failure.message};
    return result;
  }
  auto program = std::make_shared<Program>(parser.take());
  // The program keeps its own copy of the text, as `source` is only a view of the caller's.
  program->source = std::string(source);
  result.program = std::move(program);
  return result;
}

StatementResult CompileStatement(std::string_view text) {
  StatementResult result;
  // Refused up front, even for a line end at the very end of the text.
  if (text.find('\n') != std::string_view::npos) {
    result.error = "one line only";
    return result;
  }
  LexResult lexed = Lex(text);
  if (lexed.errorLine != 0) {
    result.error = lexed.error;
    return result;
  }
  // Without variables, an assignment to a plain name fails in slotOf, which leaves PRINT, VR
  // assignments and the motion statements.
  Parser parser(std::move(lexed.lexemes), false);
  try {
    parser.single();
  } catch (const Failure& failure) {
    result.error = failure.message;
    return result;
  }
  Program program = parser.take();
  // Each statement allowed here emits exactly one operation, so the front one is the whole result.
  // A new free command that emits more would lose the rest.
  result.op = std::make_unique<Op>(std::move(program.ops.front()));
  return result;
}

}  // namespace kro::sim
