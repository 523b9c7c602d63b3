/*
 * Builds a complete error page as one string, with its styles inline, so that showing it needs no
 * second request. The folder path is the one variable part, and it goes through the HTML escaping
 * before it is inserted.
 */
#include "app/web/MissingInterfacePage.h"

namespace ktr
{
juce::String escapeForHtml (const juce::String& text)
{
    // "&" has to be replaced first, because the later steps add ampersands of their own: "<" would
    // otherwise turn into "&lt;" and then "&amp;lt;", which shows as "&lt;" instead of "<".
    return text.replace ("&", "&amp;")
               .replace ("<", "&lt;")
               .replace (">", "&gt;")
               .replace ("\"", "&quot;")
               .replace ("'", "&#39;");
}

juce::String buildMissingInterfacePage (const juce::File& executableFolder)
{
    juce::String page;
    page << "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
         << "body{margin:0;padding:24px;background:#0d0d14;color:#eaeaf2;"
            "font-family:-apple-system,'Segoe UI',sans-serif}"
         << "h1{color:#ff7d7d;font-size:19px}"
         << "code{background:#16161f;border:1px solid #2a2a3a;border-radius:6px;"
            "padding:2px 6px;font-size:12px}"
         << ".card{background:#16161f;border:1px solid #2a2a3a;border-radius:12px;"
            "padding:16px;margin-top:12px}"
         << "</style></head><body>"
         << "<h1>Pasta da UI nao encontrada</h1>"
         << "<div class=\"card\">"
         << "<p>Caminho procurado:</p>"
         << "<p><code>Falta a pasta 'dist' ao lado do executavel em:\n"
         << escapeForHtml (executableFolder.getFullPathName()) << "</code></p>"
         << "<p>Gere o bundle com <code>npx expo export --platform web</code>\n"
         << "   e reinicie o aplicativo.</p>"
         << "</div></body></html>";
    return page;
}
} // namespace ktr
