#include "tools/search_files/prompt.h"

namespace tavik::tools::search_files {

// Kept as one raw text so that it reads here as the model reads it.
const std::string_view prompt = R"guide(# search_files

## Purpose

`search_files` looks through the files of the project
in one of two ways:

- **Pattern search** (`regex`): finds the lines of files that match a regular expression and
  shows each hit with the lines around it.
- **Definition search** (`tarrow_definition`): asks the Tarrow toolchain where a symbol is
  defined. The query is matched loosely, so a name that is only roughly right still works.

## When to Use

### Kind `regex`

Reach for a pattern search when you are after text rather than a declaration:

- a word, a message, a literal or a comment that you expect somewhere in the code;
- the same piece of text across many files or a whole directory tree;
- how an idea is used throughout the project, for instance every place that logs or retries;
- the call sites and other usages of a name, once you know where it is defined;
- files other than Tarrow sources: configuration, documentation, scripts.

### Kind `tarrow_definition`

This is the preferred approach for finding Tarrow symbols. The toolchain knows
the packages and their declarations, so it finds the definition itself
instead of every line that happens to mention the name.
The query can take these forms:

1. `fn @pkg.function`: a function of a package, or a method reached through it
2. `struct @pkg.Name`: a struct and its fields
3. `enum @pkg.Name`: an enum and its constructors
4. `type @pkg.Name`: a type declaration or an alias
5. `let @pkg.name`: a top-level value
6. `const @pkg.NAME`: a constant
7. `trait @pkg.Name`: a trait and the methods it requires
8. `impl Trait for Type with method`: the implementation of one trait method for a type

The package part may be left out when you do not know it,
and the name may be partial.

## Important: Tarrow Definition Search

Whenever the question is where a Tarrow function, type, value or trait is
declared, use kind `tarrow_definition`. A pattern search for the same name
returns every mention of it, and you have to guess which one is the
declaration. Search by pattern only after the definition search found
nothing, or when you need the usages rather than the declaration.

## Parameters and Usage

- `path`: the directory or file to search, relative to the working directory. Searching a
  directory walks everything below it; searching one file looks at that file alone. A
  definition search needs a directory, normally the root of the module.
- `regex`: what to look for.
  - For kind `regex` it is a regular expression. It is matched against each line by itself,
    so `^` and `$` stand for the start and the end of a line.
  - For kind `tarrow_definition` it is NOT a regex pattern! It is a fuzzy query in the format
    described below; brackets, bars and stars are not read as pattern syntax.
- `kind`: `regex` or `tarrow_definition`.
- `file_pattern`: which files a pattern search reads, by name. `*` (the default)
  takes every file, `*.trw` the files ending in `.trw`; any other text takes
  only the files of exactly that name. Directories are always walked.
- `context_lines`: how many lines to show before and after each hit (default 2); 0 shows
  the hit lines alone.
- `respect_gitignore`: leave the files that git ignores out of a pattern search
  (default true).

At most 200 hits are shown; the answer says how many there were in all.
When you get that many, narrow the path, the file pattern or the expression.

## ⚠️ Critical: Tarrow Definition Search Query Format

A definition query has two parts, separated by spaces:

```
<pkg-queries> <name-query>
```

- `<pkg-queries>`: zero or more package patterns, each written with a leading `@`, such as
  `@json` or `@tarrowlang/core/array`. A symbol is found only in packages that match all of them.
- `<name-query>`: the name of what you look for. It can be:
  - a plain symbol: `parse`, `Array`, `MAX_DEPTH`;
  - a method of a type: `Type::method`, for example `Map::get`;
  - a trait method of a type: `Trait for Type with method`, for example
    `Show for Point with output`.

Both parts are matched loosely: letters may be missing or swapped,
and the closest symbols come first.

Correct queries:

- ✅ `Array::length`
- ✅ `@json parse`
- ✅ `@builtin Map::get`
- ✅ `Show for Point with output`
- ✅ `fn @http.Client::request`

Incorrect queries:

- ❌ `parse|stringify` (alternation means nothing here: make two queries)
- ❌ `Array::*` (wildcards mean nothing here: name the method, or only the type)
- ❌ `.*length.*` (a regular expression is not a query)
- ❌ `@json.parse()` (no parentheses or call syntax; write `@json parse`)

## Example Usage Scenarios

### Finding a definition

You want to know how the length of an array is computed:

```json
{
  "path": ".",
  "regex": "Array::length",
  "kind": "tarrow_definition"
}
```

The answer names each symbol found with its place and declaration, for example:

```
Found 1 symbols match query 'Array::length':

fn Array::length(self : Array[T]) -> Int
  defined in builtin/array.trw:120
```

Read the file at that place with `read_file` when you need the body.
When nothing is found, drop the package part or shorten the name
and ask again.

### Finding error handling with a pattern

You want to see where the code deals with failures:

```json
{
  "path": "src",
  "regex": "(try|catch|error|Error)",
  "kind": "regex",
  "file_pattern": "*.trw",
  "context_lines": 3
}
```

Each hit comes with its file, its line number and three lines on either side. Follow up with
a definition search for the error types you find, or with `read_file` for whole functions.

To search for a character that has a meaning in expressions, such as `.`, `(` or `?`, escape
it with a backslash: `Array\.make\(`.
)guide";

}  // namespace tavik::tools::search_files
