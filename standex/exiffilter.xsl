<?xml version="1.0" encoding="UTF-8"?>
<!--
  Applied to the EXIF XML document of a photo before its EXIF is written into a new JPEG file.
  The result has the same form and holds only what may be written into the new file:
  - the main-chain directories after IFD0 (IFD1: the thumbnail of the old file) are dropped;
  - the maker note is dropped (its inner offsets point into the old file);
  - entries holding offsets or sizes of picture data of the old file (strips, tiles, the
    thumbnail) are dropped, and so are directory pointers whose directory is not in the document;
  - values that were cut short when the document was read are dropped, since they can no longer
    be written with their count.
  Every Count is recounted from the entries kept.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="@*|node()">
    <xsl:copy>
      <xsl:apply-templates select="@*|node()"/>
    </xsl:copy>
  </xsl:template>

  <!-- Main-chain directories other than IFD0. -->
  <xsl:template match="IFD[starts-with(@name, 'IFD') and @name != 'IFD0']"/>

  <xsl:template match="IFD/Count">
    <Count>
      <xsl:text>0x</xsl:text>
      <xsl:call-template name="hex">
        <xsl:with-param name="n" select="count(../Entry[not(
          contains(' 0X927C 0X111 0X117 0X144 0X145 0X201 0X202 ',
                   concat(' ', translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX'), ' '))
          or contains(Value, '...(共 ')
          or (translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX') = '0X8769' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'EXIF']))
          or (translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX') = '0X8825' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'GPS']))
          or (translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX') = '0XA005' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'InterOp']))
          )])"/>
      </xsl:call-template>
    </Count>
  </xsl:template>

  <xsl:template match="IFD/Entry">
    <xsl:variable name="tag" select="translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX')"/>
    <xsl:choose>
      <!-- Maker note, strip and tile offsets and sizes, thumbnail offset and size. -->
      <xsl:when test="contains(' 0X927C 0X111 0X117 0X144 0X145 0X201 0X202 ', concat(' ', $tag, ' '))"/>
      <!-- A value the reader cut short (it ends in a note of the full size). -->
      <xsl:when test="contains(Value, '...(共 ')"/>
      <!-- Pointers to directories the document does not hold. -->
      <xsl:when test="$tag = '0X8769' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'EXIF'])"/>
      <xsl:when test="$tag = '0X8825' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'GPS'])"/>
      <xsl:when test="$tag = '0XA005' and not(/ExifAPP1/TIFFHeader/IFD[@name = 'InterOp'])"/>
      <xsl:otherwise>
        <xsl:copy>
          <xsl:apply-templates select="@*|node()"/>
        </xsl:copy>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Upper-case hexadecimal digits of a non-negative number, without leading zeros. -->
  <xsl:template name="hex">
    <xsl:param name="n"/>
    <xsl:if test="$n &gt;= 16">
      <xsl:call-template name="hex">
        <xsl:with-param name="n" select="floor($n div 16)"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:value-of select="substring('0123456789ABCDEF', ($n mod 16) + 1, 1)"/>
  </xsl:template>
</xsl:stylesheet>
