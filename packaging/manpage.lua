-- Turns a page of docs/ into a manual page: its title heading (already given
-- by the NAME section) opens the DESCRIPTION, and each section below it
-- becomes a section of the manual.
function Header(header)
  if header.level == 1 then
    return pandoc.Header(1, "DESCRIPTION")
  end
  if header.level == 2 then
    return pandoc.Header(1, pandoc.text.upper(pandoc.utils.stringify(header.content)))
  end
  header.level = header.level - 1
  return header
end
