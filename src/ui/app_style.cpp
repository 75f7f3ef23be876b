/*
 * Applies the Fusion style, when the style factory can create it, and one fixed light palette to
 * the whole application. If Fusion cannot be created, the current style stays and only the palette
 * changes. Colours set without a group hold for every colour group; only the disabled text roles
 * differ.
 */
#include "ui/app_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace vantrel {

void ApplyVantrelStyle(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);

  const QColor window(0xF2, 0xF4, 0xF6);
  const QColor base(0xFF, 0xFF, 0xFF);
  const QColor alternate(0xF6, 0xF8, 0xFA);
  const QColor text(0x23, 0x2B, 0x33);
  const QColor button(0xE8, 0xEC, 0xF0);
  const QColor accent(0x3C, 0x6E, 0x91);
  const QColor disabledText(0x9A, 0xA3, 0xAC);

  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, alternate);
  p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFD, 0xF2));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabledText);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  // BrightText is a red, set apart from the grey and blue scheme.
  p.setColor(QPalette::BrightText, QColor(0xC0, 0x39, 0x2B));
  p.setColor(QPalette::Highlight, accent);
  // Highlighted text is white on the slate-blue accent.
  p.setColor(QPalette::HighlightedText, base);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::Mid, QColor(0xC4, 0xCB, 0xD2));
  p.setColor(QPalette::Dark, QColor(0xA7, 0xB0, 0xB9));
  p.setColor(QPalette::Light, base);
  // The Disabled group of the three text roles gets the same grey as placeholder text.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabledText);
  app.setPalette(p);
}

}  // namespace vantrel
