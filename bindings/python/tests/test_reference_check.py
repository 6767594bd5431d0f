"""The reference documentation's checker finds what it is there to find."""

import importlib.util

from conftest import ROOT

found = importlib.util.spec_from_file_location("check_reference", ROOT / "docs" / "tools" / "check_reference.py")
checker = importlib.util.module_from_spec(found)
found.loader.exec_module(checker)

HEADER = """
typedef void (KRO_CALL *KRO_Handler)(void *user);
#define KRO_OK 0x0u
/* Opens it. */
KRO_API(uint32_t) KRO_Open(const char *host,
                           int32_t option);
KRO_API(uint32_t) KRO_Close(void);
"""

SECTION = """### KRO_{name}

```c
{prototype}
```

{labels}
"""
GOOD_LABELS = "**Arguments.** x\n\n**Returns.** KRO_OK.\n\n**Blocks.** no\n\n**Threads.** any\n"


def reference(*sections):
    return "# Reference\n\n## Link\n\n" + "\n".join(sections)


def section(name, prototype, labels=GOOD_LABELS):
    return SECTION.format(name=name, prototype=prototype, labels=labels)


OPEN = section("Open", "uint32_t KRO_Open(const char *host, int32_t option);")
CLOSE = section("Close", "uint32_t KRO_Close(void);")


def test_a_complete_reference_passes():
    assert checker.check(HEADER, reference(OPEN, CLOSE)) == []


def test_each_kind_of_fault_is_reported():
    cases = [
        ("a missing section", reference(OPEN), "no section for KRO_Close"),
        ("a name the header lacks", reference(OPEN, CLOSE, section("Gone", "uint32_t KRO_Gone(void);")),
         "section KRO_Gone names no export"),
        ("a second section", reference(OPEN, CLOSE, CLOSE), "a second section for KRO_Close"),
        ("a stale prototype", reference(section("Open", "uint32_t KRO_Open(const char *host);"), CLOSE),
         "KRO_Open's prototype differs"),
        ("a missing label", reference(OPEN, section("Close", "uint32_t KRO_Close(void);",
                                                    GOOD_LABELS.replace("**Blocks.** no", ""))),
         "KRO_Close says nothing under **Blocks**"),
        ("a mention of an unknown name", reference(OPEN, CLOSE) + "\nSee KRO_E_NOWHERE.\n",
         "KRO_E_NOWHERE is not declared"),
    ]
    for what, text, expected in cases:
        problems = checker.check(HEADER, text)
        assert len(problems) == 1 and expected in problems[0], (what, problems)


# A header with handle twins: KRO_LinkOpen and KRO_LinkClose follow the twin rule,
# KRO_LinkOdd does not (its handle is not first).
TWIN_HEADER = HEADER + """
typedef struct KRO_Link KRO_Link;
KRO_API(uint32_t) KRO_LinkOpen(KRO_Link *link, const char *host, int32_t option);
KRO_API(uint32_t) KRO_LinkClose(KRO_Link *link);
"""


def twins(*names):
    return "\n## Link twins\n\nThe twin rule holds for:\n\n" + "".join(f"- `{n}`\n" for n in names)


def test_twins_listed_under_the_rule_need_no_section_of_their_own():
    assert checker.check(TWIN_HEADER, reference(OPEN, CLOSE) + twins("KRO_LinkOpen", "KRO_LinkClose")) == []


def test_each_kind_of_twin_fault_is_reported():
    odd = TWIN_HEADER + "KRO_API(uint32_t) KRO_LinkOdd(const char *host, KRO_Link *link);\n"
    cases = [
        ("a twin neither listed nor given a section", TWIN_HEADER, reference(OPEN, CLOSE) + twins("KRO_LinkOpen"),
         "no section for KRO_LinkClose"),
        ("a listed name the header lacks", TWIN_HEADER,
         reference(OPEN, CLOSE) + twins("KRO_LinkOpen", "KRO_LinkClose", "KRO_LinkGone"),
         "KRO_LinkGone is listed as a twin but is no export"),
        ("a listed export that breaks the rule", odd,
         reference(OPEN, CLOSE) + twins("KRO_LinkOpen", "KRO_LinkClose", "KRO_LinkOdd"),
         "KRO_LinkOdd does not follow the twin rule"),
    ]
    for what, header, text, expected in cases:
        problems = checker.check(header, text)
        assert len(problems) == 1 and expected in problems[0], (what, problems)


def test_the_repository_s_reference_is_in_step_with_its_header():
    header = (ROOT / "src" / "api" / "kro.h").read_text()
    assert checker.check(header, (ROOT / "docs" / "reference.md").read_text()) == []
